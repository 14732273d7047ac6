/*
 * Replays the pieces of each external channel through its protocol handler to learn which times
 * their messages cover, and builds a time index from that. The builder collects the cuts a handler
 * reports for a piece; these become either separate entries or one entry per piece, depending on
 * whether the protocol may be reordered. Pieces must be visited in order, since handlers carry
 * state between them and untimed entries borrow the time before them. A last step finds where each
 * GPU timeline starts.
 */
#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"

#include "core/assertion_failure.hpp"

#include <set>
#include <stdexcept>

namespace corvane::zqcformat::pass_one {
namespace {

using state::external_cut_t;
using state::external_index_entry_t;
using state::external_message_address_t;
using state::external_sub_frame_cut_t;
using state::timestamp_tuple_t;

struct channel_cuts_t {
    std::vector<external_index_entry_t> entries;
    // Stays false while the channel has only untimed cuts without warnings; run then leaves the
    // channel out of the index.
    bool any_timed_or_warned = false;
};

void check_inside_piece(const external_sub_frame_cut_t& cut, std::uint64_t piece_length)
{
    // The start is tested first so that the subtraction cannot wrap. In a piece of 100 bytes,
    // start 90 with length 10 passes, length 11 throws, and start 100 throws even with length 0.
    if (!(cut.start < piece_length && cut.length <= piece_length - cut.start)) {
        throw std::invalid_argument("Invalid sub-frame address");
    }
}

/// The previous entry's latest time, or unset.
timestamp_tuple_t previous_latest(const std::vector<external_index_entry_t>& entries)
{
    return entries.empty() ? timestamp_tuple_t{} : entries.back().latest;
}

/// Reorderable channels keep every message apart (or merged with its neighbours by time).
void add_reorderable_cuts(state::timestamp_tracker_t& tracker, channel_cuts_t& channel,
                          const state::external_sub_frame_t& piece, const std::vector<external_sub_frame_cut_t>& cuts)
{
    for (const external_sub_frame_cut_t& cut : cuts) {
        check_inside_piece(cut, piece.length);
        const external_message_address_t address{piece.data_file, piece.offset + cut.start, cut.length};
        if (!cut.untimed) {
            state::append_or_merge_index_entry(tracker, channel.entries, address, cut.earliest, cut.latest);
        } else if (cut.has_warning) {
            // Replayed early, at before_start, so that its warning is raised.
            state::append_or_merge_index_entry(tracker, channel.entries, address, {}, {});
        } else {
            // A quiet untimed message keeps its place by taking the latest time of the entry
            // before it. No new time arises, so the tracker is not involved.
            const timestamp_tuple_t previous = previous_latest(channel.entries);
            channel.entries.push_back({address, previous, previous, true});
        }
    }
}

/// The pieces of other channels are never split: each takes the span of its timed messages.
void add_stream_ordered_piece(state::timestamp_tracker_t& tracker, channel_cuts_t& channel,
                              const state::external_sub_frame_t& piece,
                              const std::vector<external_sub_frame_cut_t>& cuts)
{
    const external_message_address_t address{piece.data_file, piece.offset, piece.length};
    bool timed = false;
    timestamp_tuple_t e;
    timestamp_tuple_t l;
    for (const external_sub_frame_cut_t& cut : cuts) {
        if (cut.untimed) {
            continue;
        }
        // The first timed cut sets the span and later ones widen either end. Cuts of 5 to 9 and 3
        // to 7 give 3 to 9.
        if (!timed) {
            timed = true;
            e = cut.earliest;
            l = cut.latest;
            continue;
        }
        if (cut.earliest < e) {
            e = cut.earliest;
        }
        if (l < cut.latest) {
            l = cut.latest;
        }
    }
    // A cut can count as timed and still have unset times, so both ends are checked. Only the two
    // ends of the span are observed, not each cut.
    if (timed && e.is_set() && l.is_set()) {
        channel.entries.push_back({address, tracker.observe(e), tracker.observe(l), false});
        return;
    }
    const timestamp_tuple_t previous = previous_latest(channel.entries);
    channel.entries.push_back({address, previous, previous, true});
}

}

state::external_channel_index_t process_external_frames_to_intermediate_state::run(
    vm_event_consumer_and_state_t& state, const state::frame_index_t::external_sub_frames_t& channels,
    capture::data_mapping_set_t& data_files, const pass_one_channel_handlers_t& handlers)
{
    state::external_channel_index_t index;
    std::set<state::vm_uid_t> machines;
    for (const auto& [key, pieces] : channels) {
        // Recorded before the skip below, so a machine whose channels are all skipped still gets
        // its GPU timeline looked at.
        machines.insert(key.vm_uid);
        if (key.protocol_type == state::external_protocol_t::unknown || pieces.empty()) {
            continue;
        }
        state::external_frame_intermediate_index_builder_t builder;
        // One handler serves the whole channel, so its state lasts across pieces. It is declared
        // after the builder it was given and is therefore destroyed before it.
        const std::unique_ptr<pass_two::external_protocol_processor_t> handler = handlers.create(key, state, builder);
        const bool reorderable = state::external_protocol_is_reorderable(key.protocol_type);
        channel_cuts_t channel;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const state::external_sub_frame_t& piece = pieces[i];
            const std::span<const std::byte> bytes = data_files.get_span(piece.data_file, piece.offset, piece.length);
            if (handler != nullptr) {
                handler->consume(bytes.data(), bytes.size());
                // Finishing before the builder is read puts whatever the handler flushes at the
                // end among the last piece's cuts.
                if (i + 1 == pieces.size()) {
                    handler->finish();
                }
            }
            const std::vector<external_sub_frame_cut_t>& sub_frame_entries = builder.finish(piece.length);
            // Applies to channels without a handler too: the builder must yield at least one cut
            // for a piece that nothing consumed.
            CORVANE_CHECK(!sub_frame_entries.empty());
            for (const external_sub_frame_cut_t& cut : sub_frame_entries) {
                channel.any_timed_or_warned = channel.any_timed_or_warned || !cut.untimed || cut.has_warning;
            }
            if (reorderable) {
                add_reorderable_cuts(state.trackers.timestamps, channel, piece, sub_frame_entries);
            } else {
                add_stream_ordered_piece(state.trackers.timestamps, channel, piece, sub_frame_entries);
            }
        }
        if (!channel.entries.empty() && channel.any_timed_or_warned) {
            index.channels.emplace(key, state::external_channel_entries_t{std::move(channel.entries), reorderable});
        }
    }

    if (!handlers.gpu_timeline) {
        return index;
    }
    for (const state::vm_uid_t vm : machines) {
        // Only the host machine's state exists in this build; other machines have no GPU model.
        if (vm != state.vm_uid) {
            continue;
        }
        state::external_frame_intermediate_index_builder_t builder;
        handlers.gpu_timeline(state, builder);
        // The flush sends jobs again at their own starts, the earliest maybe long before the
        // channel's last piece: all of the channel must be replayed before that one.
        std::optional<timestamp_tuple_t> start;
        // No piece lies behind these cuts, so the length of 1 is nominal and only their times are
        // used. Starts of 8, 3 and 5 leave 3; with no timed cut the machine gets no entry.
        for (const external_sub_frame_cut_t& cut : builder.finish(1)) {
            if (!cut.untimed && (!start || cut.earliest < *start)) {
                start = cut.earliest;
            }
        }
        if (start) {
            index.gpu_timeline_starts.emplace(vm, *start);
        }
    }
    return index;
}

}
