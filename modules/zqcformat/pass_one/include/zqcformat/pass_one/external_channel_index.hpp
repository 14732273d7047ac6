#pragma once

// The external channel index: what pass one learns of each channel's messages (indexing step 2)
// and the replay order of their pieces that pass two merges with the frame index (step 5).

#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/pass_one/external_channel.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"
#include "zqcformat/pass_one/vm_uid.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace corvane::zqcformat::state {

class timestamp_mapper_t;
class timestamp_tracker_t;

/// Bytes of one data file holding channel messages; ordered by file, offset, length.
struct external_message_address_t {
    std::uint32_t data_file = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend auto operator<=>(const external_message_address_t&, const external_message_address_t&) = default;
};

/// Contiguous messages of one channel and the times they carry.
struct external_index_entry_t {
    external_message_address_t message_address;
    timestamp_tuple_t earliest;
    timestamp_tuple_t latest;
    /// No message of the entry reported a time; it takes the times of its neighbours.
    bool untimed = false;

    friend bool operator==(const external_index_entry_t&, const external_index_entry_t&) = default;
};

struct external_channel_entries_t {
    std::vector<external_index_entry_t> entries;
    /// The protocol allows replaying the entries by their own times.
    bool sortable = false;
};

/// The channels worth replaying, and per machine the earliest job that its GPU compute timeline
/// sends when the pass ends (after the machine's last GPU channel piece).
struct external_channel_index_t {
    std::map<external_channel_t, external_channel_entries_t> channels;
    std::map<vm_uid_t, timestamp_tuple_t> gpu_timeline_starts;

    [[nodiscard]] std::size_t size() const noexcept { return channels.size(); }
};

/// One piece of a channel in replay order, with the time it is replayed at.
struct external_replay_piece_t {
    std::uint32_t data_file = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    delta_timestamp_t earliest = delta_timestamp_t::before_start;

    friend bool operator==(const external_replay_piece_t&, const external_replay_piece_t&) = default;
};

/// Each channel's pieces in the order pass two hands them to its handler.
using sorted_external_index_t = std::map<external_channel_t, std::vector<external_replay_piece_t>>;

/// Observes both times in the tracker (channel times widen the capture's time range), then
/// extends the last entry when it is timed, ends where address starts in the same file, is not
/// later than e and the merged entry would span at most 499,999,999 ns (or neither end is set);
/// otherwise appends a new timed entry.
void append_or_merge_index_entry(timestamp_tracker_t& tracker, std::vector<external_index_entry_t>& entries,
                                 const external_message_address_t& address, const timestamp_tuple_t& e,
                                 const timestamp_tuple_t& l);

/// The replay order of every channel of the index: reorderable channels sorted by their mapped
/// times (an untimed entry takes the time of the next timed one), the others in stream order with
/// times that never decrease along it (each entry takes the smallest time of any later entry, and
/// a GPU instrumentation channel no more than the mapped earliest job of its machine's GPU
/// timeline, so that the queue hands on nothing after that job before the timeline sends it).
sorted_external_index_t build_sorted_index(const timestamp_mapper_t& mapper, const external_channel_index_t& index);

}
