#pragma once

// Drives a channel handler of either pass over a stream cut into frames, the way generation hands
// a channel's pieces to its handler, and checks the two properties every handler must keep:
// - feed: the recording (recording_sinks.hpp) is the same however the stream is cut;
// - check_parity: the passes agree, so that pass two's events fall where pass one's index placed
//   the frame that produced them.
// Faults are added to the running test as non-fatal failures that name the frames.
//
// A handler that throws ends its recording with the line
//   throw <quoted what()>
// so malformed streams are fed at every split as well. In pass one the cuts a frame reports are
// also given to the generation's index builder at the end of the frame, which rejects cuts out of
// order, outside the frame, or a timed unfinished message after a cut.

#include "test_support/channels/recording_sinks.hpp"

#include "zqcformat/events/external_protocol_processor.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::test_support::channels {

/// Builds the handler of one channel over the sink of its pass.
template <class Sink>
using handler_factory_t = std::function<std::unique_ptr<zqcformat::pass_two::external_protocol_processor_t>(Sink&)>;
using pass_one_factory_t = handler_factory_t<zqcformat::external::pass_one_sink_t>;
using pass_two_factory_t = handler_factory_t<zqcformat::external::pass_two_sink_t>;

/// Where a stream is cut: the offsets at which frames after the first start, ascending, each
/// inside the stream (empty: one frame).
using frame_starts_t = std::vector<std::size_t>;

/// The stream's bytes, from text.
std::vector<std::byte> stream_bytes(std::string_view text);

/// Frame starts at every byte: one byte per frame.
frame_starts_t every_byte(std::size_t stream_length);

/// Frame starts at seeded random places: between one and 32 cuts, never an empty frame.
frame_starts_t random_frame_starts(std::size_t stream_length, std::uint64_t seed);

/// The recording of one handler fed the stream in the given frames.
std::vector<std::string> record(const pass_one_factory_t& factory, std::span<const std::byte> stream,
                                const frame_starts_t& frame_starts = {});
std::vector<std::string> record(const pass_two_factory_t& factory, std::span<const std::byte> stream,
                                const frame_starts_t& frame_starts = {}, std::uint64_t clock_base = 0);

struct feed_options_t {
    /// Cuts tried besides the whole stream and one byte per frame.
    std::vector<frame_starts_t> frame_starts;
    /// How many seeded random cuts are tried, with seeds seed, seed + 1, ...
    std::uint32_t random_runs = 8;
    std::uint64_t seed = 1;
    /// Pass two only.
    std::uint64_t clock_base = 0;
};

/// Records the handler fed the stream whole, one byte per frame, at the given and at random
/// cuts; adds a failure for each cut whose recording differs from the whole stream's, naming the
/// cut and the first line that differs. Returns the whole stream's recording.
std::vector<std::string> feed(const pass_one_factory_t& factory, std::span<const std::byte> stream,
                              const feed_options_t& options = {});
std::vector<std::string> feed(const pass_two_factory_t& factory, std::span<const std::byte> stream,
                              const feed_options_t& options = {});

/// One channel's handlers in both passes.
struct channel_handlers_t {
    pass_one_factory_t pass_one;
    pass_two_factory_t pass_two;
    /// Runs after the last frame's finish, as generation's end of the GPU compute timeline (pass
    /// one) and its flush of a machine's last GPU channel (pass two) do; may be empty.
    std::function<void(zqcformat::external::pass_one_sink_t&)> pass_one_end;
    std::function<void(zqcformat::external::pass_two_sink_t&)> pass_two_end;
    /// The timeline uids each pass handed out, read once the pass has ended (machine_uids gives a
    /// machine state's); compared when given.
    std::function<std::vector<std::uint64_t>()> pass_one_uids;
    std::function<std::vector<std::uint64_t>()> pass_two_uids;
};

/// The job and track uid counters of a machine state.
template <class State>
std::vector<std::uint64_t> machine_uids(const State& state)
{
    return {state.job_uids, state.track_uids};
}

/// Runs pass one and then pass two over the same frames and adds a failure when the uids differ,
/// when a pass-two event's time (other than -1) lies outside the bounds of the timed messages
/// that pass one reported for the frame during which it was pushed (the end steps count as one
/// more frame), or when pass two writes untimed output (a warning, a definition, an event at -1)
/// in a frame for which pass one reported neither a timed message nor untimed output. Returns
/// pass two's recording.
std::vector<std::string> check_parity(const channel_handlers_t& handlers, std::span<const std::byte> stream,
                                      const frame_starts_t& frame_starts = {}, std::uint64_t clock_base = 0);

}
