#pragma once

#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/pass_one/external_channel_index.hpp"
#include "zqcformat/pass_one/frame_index.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// The replay position in the time-sorted frame index entries.
struct frame_index_source_t {
    std::span<const state::frame_index_entry_t> entries;
    std::size_t position = 0;
};

/// One piece of an external channel's stream and the earliest time of its messages.
using channel_piece_t = state::external_replay_piece_t;

/// The replay position in one external channel's pieces.
struct channel_source_t {
    /// May be empty: the channel's pieces are then passed over.
    std::shared_ptr<external_protocol_processor_t> processor;
    std::span<const channel_piece_t> pieces;
    std::size_t position = 0;
    /// The machine of a GPU instrumentation channel; empty for other protocols.
    std::optional<std::uint64_t> gpu_channel_vm;
};

using frame_source_t = std::variant<frame_index_source_t, channel_source_t>;

/// The time of the source's current entry; none once it reached its end.
std::optional<std::int64_t> next_time(const frame_source_t& source) noexcept;

/// The number of entries the source still holds.
std::uint64_t remaining_pieces(const frame_source_t& source) noexcept;

}
