#pragma once

#include "zqcformat/pass_one/timestamp_bounds.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::zqcformat::state {

/// A message boundary a channel handler reports: the offset in the piece where the next message
/// starts, and the time of the message that ends there when it has one.
struct external_cut_t {
    std::uint64_t offset = 0;
    std::optional<timestamp_tuple_t> timestamp;
};

/// One message (or the part of one) within a channel piece.
struct external_sub_frame_cut_t {
    timestamp_tuple_t earliest;
    timestamp_tuple_t latest;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    /// No timestamp was reported for the cut.
    bool untimed = false;
    /// The handler raised a capture warning for it, so pass two replays it even without a time.
    bool has_warning = false;

    friend bool operator==(const external_sub_frame_cut_t&, const external_sub_frame_cut_t&) = default;
};

/// What a channel's pass-one handler reports while it reads one piece: message boundaries with
/// their times. The handler extends `bounds` by every time inside the current message and sets
/// `has_warning` when it raised a capture warning for it.
class external_frame_intermediate_index_builder_t {
public:
    /// Ends the current message at cut_offset.offset, which must lie after its start.
    void add_cut(const external_cut_t& cut_offset);

    /// Ends the piece: the rest of it becomes the last cut (a piece without any boundary is one
    /// cut). A message that started inside the piece may not carry times yet. Gives the cuts, valid
    /// until the next add_cut or finish, and starts over for the next piece; the two lists trade
    /// places, so that a channel of many messages a piece allocates for them once.
    const std::vector<external_sub_frame_cut_t>& finish(std::uint64_t frame_length);

    timestamp_bounds_t bounds;
    bool has_warning = false;

private:
    std::vector<external_sub_frame_cut_t> sub_frame_entries;
    std::vector<external_sub_frame_cut_t> finished_entries;
    std::uint64_t start_message_offset = 0;
};

}
