/*
 * Sends a complete GPU capture channel through both passes, cut into frames in several ways, and
 * requires the same lines each time. Handlers write to a machine state that outlives them, and
 * flush_gpu_timeline() then writes out what the OpenCL generator still holds. The uncut run serves
 * as the reference for the others, and a few known lines are looked up in it at the end.
 */
#include "zqcformat/external/estate_vosk_uds_data.hpp"

#include "gpu_counter_properties.hpp"
#include "test_support/capture/gpu_capture_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using g = test::gpu_capture_t;
using test_support::channels::frame_starts_t;

/// The end of a pass as generation runs it after the machine's last GPU channel.
template <class Sink>
void flush_gpu_timeline(external_machine_state_t<Sink>& machine, Sink& sink)
{
    // A machine whose channels never created a generator has nothing to flush. Flushing has to
    // come before the reset, which gives up the generator and the work pending in it; a second
    // call then does nothing.
    if (machine.opencl_generator != nullptr) {
        machine.opencl_generator->flush_pending(sink);
        machine.opencl_generator.reset();
    }
}

TEST(gpu_capture_channel, both_passes_agree_on_the_whole_channel_however_it_is_cut)
{
    const testing::gpu_counter_properties_t counters(g::counters());
    const std::vector<std::byte> stream = test_support::channels::stream_bytes(g::channel_bytes());
    // Six runs in all: uncut, cut at every byte, and four random cuts whose fixed seeds make a
    // failure repeatable.
    std::vector<frame_starts_t> cuts{{}, test_support::channels::every_byte(stream.size())};
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        cuts.push_back(test_support::channels::random_frame_starts(stream.size(), seed));
    }
    std::vector<std::string> whole;
    for (const frame_starts_t& starts : cuts) {
        // New machines for every cut keep counter and generator state of one run out of the next.
        external_machine_state_t<pass_one_sink_t> one(counters.properties());
        external_machine_state_t<pass_two_sink_t> two(counters.properties());
        const test_support::channels::channel_handlers_t handlers{
            [&one](pass_one_sink_t& sink) {
                return std::unique_ptr<pass_two::external_protocol_processor_t>(
                    std::make_unique<estate_vosk_uds_data_t<pass_one_sink_t>>(one, sink));
            },
            [&two](pass_two_sink_t& sink) {
                return std::unique_ptr<pass_two::external_protocol_processor_t>(
                    std::make_unique<estate_vosk_uds_data_t<pass_two_sink_t>>(two, sink));
            },
            [&one](pass_one_sink_t& sink) { flush_gpu_timeline(one, sink); },
            [&two](pass_two_sink_t& sink) { flush_gpu_timeline(two, sink); },
            {},
            {}};
        const std::vector<std::string> lines = check_parity(handlers, stream, starts, g::t0);
        // Shows that the flush ran for pass two, since the reset in it clears the pointer.
        EXPECT_EQ(two.opencl_generator, nullptr);
        // The first pass of the loop has no cuts, so its lines become the reference.
        if (whole.empty()) {
            whole = lines;
        } else {
            EXPECT_EQ(lines, whole) << starts.size() << " cuts";
        }
    }
    // The channel's own packets: counters (the first values 0), the image, the job-slot activity.
    const auto has = [&whole](const std::string& line) {
        return std::find(whole.begin(), whole.end(), line) != whole.end();
    };
    // Lines are matched whole. The value 18446744073709551615 is 2^64 - 1, the way minus one reads
    // as an unsigned 64-bit number.
    for (const std::string& line :
         {std::string("counter 0 core=- task=2001 counter=capture:40 value=0"),
          std::string("counter 450 core=- task=2001 counter=capture:40 value=18446744073709551615"),
          std::string("counter 750 core=- task=2001 counter=capture:41 value=9"),
          std::string("activity_switch 500 core=- task=2001 counter=capture:50 slot=1 activity=0"),
          std::string("activity_switch 560 core=- task=- counter=capture:52 slot=1 activity=0"),
          std::string("view_definition view_uid=19901127 task_key=-1 name=\"OpenCL\"")}) {
        EXPECT_TRUE(has(line)) << line;
    }
    // Compares just the start of the line, so the rest of the annotation may change, but a lost or
    // repeated image fails the test.
    EXPECT_EQ(std::count_if(whole.begin(), whole.end(),
                            [](const std::string& line) { return line.starts_with("annotation_visual 600 task=2001"); }),
              1);
}

}
}
