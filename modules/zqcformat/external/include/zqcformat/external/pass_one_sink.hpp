#pragma once

#include "zqcformat/pass_one/external_frame_intermediate_index_builder.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <optional>

namespace corvane::zqcformat::external {

/// What a channel handler reports in pass one about the message being indexed: its time bounds,
/// its cut points and whether pass two will write output for it without a time of its own.
class pass_one_sink_t {
public:
    virtual ~pass_one_sink_t() = default;

    /// Widens the current message's bounds; set tuples of different clocks throw
    /// std::invalid_argument.
    virtual void extend(const state::timestamp_tuple_t& time) = 0;
    /// Pass two writes output for the current message that carries no time (a warning, a
    /// definition written straight into a stream), so the message must be replayed anyway.
    virtual void set_untimed_output() = 0;
    /// Ends the current message at offset within the current frame, after widening its bounds by
    /// the time when there is one.
    virtual void add_cut(std::uint64_t offset, std::optional<state::timestamp_tuple_t> time) = 0;
};

/// The pass-one sink of generation: the channel's index builder.
class index_builder_sink_t final : public pass_one_sink_t {
public:
    explicit index_builder_sink_t(state::external_frame_intermediate_index_builder_t& builder) noexcept
        : builder_(builder)
    {
    }

    void extend(const state::timestamp_tuple_t& time) override;
    void set_untimed_output() override;
    void add_cut(std::uint64_t offset, std::optional<state::timestamp_tuple_t> time) override;

private:
    state::external_frame_intermediate_index_builder_t& builder_;
};

}
