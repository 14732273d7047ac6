/*
 * Checks how a Vosk data channel chooses its protocol from the first byte it receives and how the
 * OpenCL generator is kept in the machine state, outside the handler. Handlers are built around a
 * machine state and a sink, given bytes with consume() and closed with finish(); the tests then
 * look at the recorded lines and at the machine's generator pointer. That pointer is null until a
 * supported stream arrives or a caller asks for the generator, and channels of one machine share
 * it.
 */
#include "zqcformat/external/estate_vosk_uds_data.hpp"

#include "zqcformat/external/opencl/opencl_cam_generator.hpp"

#include "gpu_counter_properties.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test_support::channels::feed;
using test_support::channels::stream_bytes;

// The function-local static is built on first use and lives until the program ends, so the
// properties given to the machine states outlast them. The key 40 comes back in the expected lines
// as capture:40.
const testing::gpu_counter_properties_t& gpu_counters()
{
    static const testing::gpu_counter_properties_t counters(test::gpu_counters_t{{{40, "GPU_ACTIVE"}}, std::nullopt});
    return counters;
}

/// A stream header and one hardware counter whose first value is reported as 0 at time 100.
std::string encapsulated_stream()
{
    test::wunex_stream_header_t header;
    header.thread_id = 7;
    test::wunex_packet_writer_t w;
    // The packets build on one another: the header supplies task 7, the names packet ties index 1
    // to GPU_ACTIVE and so to counter 40, and the sample then refers to index 1. The sampled 9 is
    // printed as 0 because it is the counter's first value.
    w.stream_header(header).counter_names({{1, test::gpu_driver_counter_name("GPU_ACTIVE")}}).hw_counters(100, {{1, 9}});
    return w.bytes();
}

const std::string unsupported_warning = "add_warning title=\"Protocol Error\" category=pellux_protocol severity=medium "
                                        "text=\"The Vosk protocol version 4 is not supported\"";

TEST(estate_vosk_uds_data, the_first_byte_of_the_stream_picks_the_protocol_for_good)
{
    // Pass two may write several lines, while pass one ends in a single summary line.
    // has_generator tells whether the machine owns an OpenCL generator after the run.
    struct case_t {
        std::string name;
        std::string stream;
        std::vector<std::string> pass_two;
        std::string pass_one;
        bool has_generator;
    };
    // An unsupported version drops everything after it, even a valid encapsulated stream.
    const std::vector<case_t> cases{
        {"encapsulated", encapsulated_stream(), {"counter 100 core=- task=7 counter=capture:40 value=0"},
         "end bounds=4:100..4:100 untimed_output=0", true},
        {"version 4", std::string(1, '\4') + encapsulated_stream(), {unsupported_warning},
         "end bounds=- untimed_output=1", false},
    };
    // The encapsulated case has one event at time 100, so both bounds are 100 and no output is
    // untimed. The version 4 case writes just a warning without a time, which leaves the bounds
    // empty and sets untimed_output.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> stream = stream_bytes(c.stream);
        // Every run of the feed shares the machine, as a machine's channels do.
        external_machine_state_t<pass_two_sink_t> two(gpu_counters().properties());
        EXPECT_EQ(feed(
                      [&two](pass_two_sink_t& sink) {
                          return std::unique_ptr<pass_two::external_protocol_processor_t>(
                              std::make_unique<estate_vosk_uds_data_t<pass_two_sink_t>>(two, sink));
                      },
                      stream),
                  c.pass_two);
        EXPECT_EQ(two.opencl_generator != nullptr, c.has_generator);
        // The state is typed by its sink, so pass one needs a machine of its own and cannot reuse
        // the generator of pass two.
        external_machine_state_t<pass_one_sink_t> machine(gpu_counters().properties());
        EXPECT_EQ(feed(
                      [&machine](pass_one_sink_t& sink) {
                          return std::unique_ptr<pass_two::external_protocol_processor_t>(
                              std::make_unique<estate_vosk_uds_data_t<pass_one_sink_t>>(machine, sink));
                      },
                      stream),
                  std::vector<std::string>{c.pass_one});
    }
}

// The order of calls matters: finish() and a consume() of size 0 come before any data and must
// neither pick a protocol nor close the handler. The full stream that follows still gives its
// counter line, and the generator appears only then.
TEST(estate_vosk_uds_data, empty_frames_before_the_first_byte_choose_nothing)
{
    const std::vector<std::byte> stream = stream_bytes(encapsulated_stream());
    test_support::channels::recording_pass_two_sink_t sink;
    external_machine_state_t<pass_two_sink_t> machine(gpu_counters().properties());
    estate_vosk_uds_data_t<pass_two_sink_t> handler(machine, sink);
    handler.finish();
    handler.consume(stream.data(), 0);
    EXPECT_EQ(machine.opencl_generator, nullptr);
    handler.consume(stream.data(), stream.size());
    handler.finish();
    EXPECT_EQ(sink.lines, std::vector<std::string>{"counter 100 core=- task=7 counter=capture:40 value=0"});
    EXPECT_NE(machine.opencl_generator, nullptr);
}

// The generator is created first, so the test can tell whether a handler replaces it.
TEST(estate_vosk_uds_data, a_plain_software_trace_stream_shares_the_machines_generator)
{
    test::swtrace_stream_writer_t plain({3, 4, 8});
    plain.directory({});
    const std::vector<std::byte> stream = stream_bytes(plain.bytes());
    test_support::channels::recording_pass_two_sink_t sink;
    external_machine_state_t<pass_two_sink_t> machine(gpu_counters().properties());
    const auto generator = opencl::get_or_create_opencl_generator(machine);
    estate_vosk_uds_data_t<pass_two_sink_t> first(machine, sink);
    estate_vosk_uds_data_t<pass_two_sink_t> second(machine, sink);
    // Both channels receive data before either one finishes, so their lifetimes overlap, and
    // finishing the first must leave the shared generator in place for the second.
    first.consume(stream.data(), stream.size());
    second.consume(stream.data(), stream.size());
    first.finish();
    second.finish();
    EXPECT_EQ(machine.opencl_generator, generator);
    EXPECT_TRUE(sink.lines.empty());
}

}
}
