/*
 * Collects the index entries of external channels and turns them into the order in which their
 * bytes are replayed. append_or_merge_index_entry adds entries in stream order, joining adjacent
 * ones that are close in time. build_sorted_index then gives each entry a replay time through the
 * mapper: reorderable channels are sorted by it, while the others keep their stream order and have
 * times lowered to fit. Both ways walk the entries from the end, because an untimed entry takes
 * its time from what follows.
 */
#include "zqcformat/pass_one/external_channel_index.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace corvane::zqcformat::state {
namespace {

/// A merged entry spans less than half a second.
constexpr std::uint64_t max_merged_span_ns = 499'999'999;

/// The distance from earliest to latest of one clock: absolute under monotonic_delta, unsigned
/// otherwise (a latest before earliest then never fits).
std::uint64_t span_of(const timestamp_tuple_t& earliest, const timestamp_tuple_t& latest) noexcept
{
    // The subtraction wraps: from 100 to 40 it gives 2^64 - 60, far over the merge limit, but
    // under monotonic_delta this reads as -60 and returns 60.
    const std::uint64_t difference = latest.timestamp - earliest.timestamp;
    if (earliest.clock_source != clock_source_t::monotonic_delta) {
        return difference;
    }
    const auto signed_difference = static_cast<std::int64_t>(difference);
    return signed_difference < 0 ? 0 - difference : difference;
}

// The new bytes must follow directly in the same data file, start no earlier than the last entry's
// end on the same clock, and keep the whole span within the limit. An entry at offset 100 of
// length 20 is continued only by one at 120.
bool merges_with(const external_index_entry_t& last, const external_message_address_t& address,
                 const timestamp_tuple_t& e, const timestamp_tuple_t& l)
{
    if (last.untimed || last.message_address.data_file != address.data_file
        || last.message_address.offset + last.message_address.length != address.offset) {
        return false;
    }
    if (last.latest.clock_source != e.clock_source || e < last.latest) {
        return false;
    }
    // With neither a start on the last entry nor an end on the new one, there is no span to limit.
    if (!last.earliest.is_set() && !l.is_set()) {
        return true;
    }
    return last.earliest.clock_source == l.clock_source && span_of(last.earliest, l) <= max_merged_span_ns;
}

// Entries timed 50, untimed, 30, untimed get the times 50, 30, 30, 50 and replay as second, third,
// first, fourth.
std::vector<external_replay_piece_t> sort_reorderable(const timestamp_mapper_t& mapper,
                                                      const std::vector<external_index_entry_t>& entries)
{
    std::vector<external_replay_piece_t> pieces(entries.size());
    // Untimed entries after the last timed one are the unfinished rest of the stream: replayed
    // last, so that a handler never reads them as the start of a timed message.
    delta_timestamp_t next_time = delta_timestamp_t::before_start;
    for (const external_index_entry_t& entry : entries) {
        if (!entry.untimed) {
            next_time = std::max(next_time, mapper.map(entry.earliest));
        }
    }
    external_message_address_t next_address{std::numeric_limits<std::uint32_t>::max(),
                                            std::numeric_limits<std::uint64_t>::max(),
                                            std::numeric_limits<std::uint64_t>::max()};
    std::size_t i = entries.size();
    for (auto index_it = entries.rbegin(); index_it != entries.rend(); ++index_it) {
        // Addresses must rise strictly, as untimed entries rely on stream order for their time;
        // the maximal start value lets the last entry pass.
        CORVANE_CHECK(index_it->message_address < next_address);
        next_address = index_it->message_address;
        if (!index_it->untimed) {
            next_time = mapper.map(index_it->earliest);
        }
        const external_message_address_t& a = index_it->message_address;
        pieces[--i] = {a.data_file, a.offset, a.length, next_time};
    }
    // Equal times fall back to the address, which keeps an untimed entry ahead of the timed one
    // whose time it took.
    std::sort(pieces.begin(), pieces.end(), [](const external_replay_piece_t& x, const external_replay_piece_t& y) {
        return std::tie(x.earliest, x.data_file, x.offset, x.length) < std::tie(y.earliest, y.data_file, y.offset, y.length);
    });
    return pieces;
}

// Keeps the entries in place and gives each the lowest time from there to the end, so times never
// fall along the stream. Mapped times 10, 40, 30 become 10, 30, 30; a GPU timeline start at 20
// caps them to 10, 20, 20.
std::vector<external_replay_piece_t> order_in_stream(const timestamp_mapper_t& mapper,
                                                     const std::vector<external_index_entry_t>& entries,
                                                     const timestamp_tuple_t* gpu_timeline_start)
{
    const auto last_timed = std::find_if(entries.rbegin(), entries.rend(),
                                         [](const external_index_entry_t& e) { return !e.untimed; });
    delta_timestamp_t running = last_timed == entries.rend() ? delta_timestamp_t::before_start
                                                             : mapper.map(last_timed->earliest);
    if (gpu_timeline_start != nullptr) {
        running = std::min(running, mapper.map(*gpu_timeline_start));
    }
    std::vector<external_replay_piece_t> pieces(entries.size());
    std::size_t i = entries.size();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->untimed) {
            running = std::min(running, mapper.map(it->earliest));
        }
        const external_message_address_t& a = it->message_address;
        pieces[--i] = {a.data_file, a.offset, a.length, running};
    }
    return pieces;
}

}

void append_or_merge_index_entry(timestamp_tracker_t& tracker, std::vector<external_index_entry_t>& entries,
                                 const external_message_address_t& address, const timestamp_tuple_t& e,
                                 const timestamp_tuple_t& l)
{
    const timestamp_tuple_t earliest = tracker.observe(e);
    const timestamp_tuple_t latest = tracker.observe(l);
    if (!entries.empty() && merges_with(entries.back(), address, earliest, latest)) {
        // The entry's earliest time stays, so the span limit covers the whole merged entry, not
        // just its last addition.
        entries.back().latest = latest;
        entries.back().message_address.length += address.length;
        return;
    }
    entries.push_back({address, earliest, latest, false});
}

sorted_external_index_t build_sorted_index(const timestamp_mapper_t& mapper, const external_channel_index_t& index)
{
    sorted_external_index_t result;
    for (const auto& entry : index.channels) {
        CORVANE_CHECK(state::external_protocol_is_reorderable(entry.first.protocol_type) == entry.second.sortable);
        if (entry.second.sortable) {
            result.emplace(entry.first, sort_reorderable(mapper, entry.second.entries));
            continue;
        }
        const timestamp_tuple_t* gpu_start = nullptr;
        if (entry.first.protocol_type == external_protocol_t::vosk_graphics_v1) {
            if (const auto it = index.gpu_timeline_starts.find(entry.first.vm_uid); it != index.gpu_timeline_starts.end()) {
                gpu_start = &it->second;
            }
        }
        result.emplace(entry.first, order_in_stream(mapper, entry.second.entries, gpu_start));
    }
    CORVANE_CHECK(result.size() == index.size());
    return result;
}

}
