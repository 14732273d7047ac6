#pragma once

#include "zqcformat/pass_two/vm_pass_two_state.hpp"

namespace corvane::zqcformat::pass_two {

/// Replays the frame sources in time order: the source with the earliest next piece goes first
/// (the earlier source on a tie), each piece is decoded into the queue, and after each piece the
/// queue is flushed up to the time reached when it is sorted or over full. Then the queue is
/// drained and the consumer closes what is still open. False when the cancellation flag was seen
/// set after a piece: nothing more is flushed and no end step runs.
bool process_frames(vm_pass_two_state_t& state);

/// Adds a source for every non-empty range and counts the pieces: the frame index first, then
/// the channels in the given order.
void add_frame_sources(vm_pass_two_state_t& state, std::span<const state::frame_index_entry_t> entries,
                       std::vector<channel_source_t> channels);

}
