#pragma once

#include "test_support/channels/recording_sinks.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvane::tools {

/// Counts what a pass-one channel handler reports, at the cost of an increment, so that a
/// benchmark times the handler and not its sink.
class counting_pass_one_sink_t final : public zqcformat::external::pass_one_sink_t {
public:
    void extend(const zqcformat::state::timestamp_tuple_t& time) override;
    void set_untimed_output() override;
    void add_cut(std::uint64_t offset, std::optional<zqcformat::state::timestamp_tuple_t> time) override;

    std::uint64_t extends = 0;
    std::uint64_t cuts = 0;
    std::uint64_t untimed_cuts = 0;
    std::uint64_t untimed_outputs = 0;
};

/// Counts what a pass-two channel handler pushes and writes, events by kind; times map as the
/// recording sink maps them.
class counting_pass_two_sink_t final : public zqcformat::external::pass_two_sink_t {
public:
    static constexpr std::size_t kind_count = std::variant_size_v<zqcformat::external::channel_event_t>;

    explicit counting_pass_two_sink_t(std::uint64_t clock_base) noexcept : mapping_(clock_base) {}

    [[nodiscard]] zqcformat::state::delta_timestamp_t map(const zqcformat::state::timestamp_tuple_t& time) const override;
    void push_event(zqcformat::state::delta_timestamp_t time, zqcformat::external::channel_event_t event) override;
    void add_warning(analysis::warning_t warning) override;
    void write_view_definition(std::uint32_t view_uid, std::uint64_t task_key, const std::string& name) override;
    void write_track_definition(std::uint32_t view_uid, std::uint64_t task_key, std::uint32_t parent_track_uid,
                                std::uint32_t track_uid, const std::string& name) override;

    /// The count of events of one kind, by the kind's name in the recording sink's lines.
    [[nodiscard]] std::uint64_t events_of(const std::string& kind) const;
    /// The kinds seen, "<kind>=<count>" in variant order, separated by spaces.
    [[nodiscard]] std::string kinds_text() const;

    std::array<std::uint64_t, kind_count> events{};
    /// Events pushed before the capture start (mapped to -1).
    std::uint64_t before_start = 0;
    std::uint64_t warnings = 0;
    std::uint64_t view_definitions = 0;
    std::uint64_t track_definitions = 0;

private:
    test_support::channels::recording_pass_two_sink_t mapping_;
    /// The kind name of each index seen, taken from its first event's line.
    std::array<std::string, kind_count> names_;
};

}
