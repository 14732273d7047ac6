/*
 * Drives the services that the pass-two machine hands to a trace channel and checks what comes
 * out. The stream is cut into frames, the text of a frame picks one service call, and the frame's
 * length serves as its time, so an output line can be matched to the frame that caused it. Events
 * reach the recorded lines through the sink, while counter definitions are collected in the shared
 * record and checked at the end.
 */
#include "tracepoint_processor_fixture.hpp"

#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/trace/trace_services_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using test_support::channels::trace_services_record_t;

/// Hands the machine's services what each frame names: "idle", "marker", "frequency",
/// "counting" or "define", each at the frame's length as its time.
class service_calls_t final : public external_protocol_processor_t {
public:
    service_calls_t(external::pass_two_sink_t& sink, external::trace_channel_services_t& services)
        : sink_(sink), services_(services)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override
    {
        const std::string call(reinterpret_cast<const char*>(bytes), length);
        const auto t = static_cast<state::delta_timestamp_t>(length);
        if (call == "idle") {
            services_.emit_idle(t, 2, 1);
        } else if (call == "marker") {
            services_.process_marker(t, 10, true, 11, "B|10|draw");
        } else if (call == "frequency") {
            const auto format = testing::parsed(frequency_);
            const std::string record = test::tracepoint_record_builder_t(frequency_, 0)
                                           .set("state", 1800000)
                                           .set("cpu_id", 1)
                                           .bytes();
            // No key comes back because the machine turns a frequency record into a counter event
            // itself. A push here as well would report the frequency twice.
            EXPECT_FALSE(services_.process_tracepoint(t, 1, std::nullopt, format, testing::bytes_of(record)));
        } else if (call == "counting") {
            const auto format = testing::parsed(switch_);
            const std::string record = test::tracepoint_record_builder_t(switch_, 7).bytes();
            const auto key = services_.process_tracepoint(t, 0, task_id_t{7, true, 7}, format, testing::bytes_of(record));
            ASSERT_TRUE(key);
            // A switch record yields only the key of the counter bound to it, so the channel has
            // to push the count of 1 itself.
            sink_.push(t, counter_event_t<task_id_t>{0u, task_id_t{7, true, 7}, capture_counter_key_t{*key}, 1});
        } else if (call == "define") {
            base_counter_t first;
            first.name = "first";
            base_counter_t second;
            second.name = "second";
            // Both definitions go in under the same pair 3, 0. The second insertion must not
            // replace the first.
            services_.insert_counter_definition(3, 0, first);
            services_.insert_counter_definition(3, 0, second);
        }
    }

private:
    external::pass_two_sink_t& sink_;
    external::trace_channel_services_t& services_;
    const test::tracepoint_format_builder_t frequency_ = test::cpu_frequency_format(565);
    const test::tracepoint_format_builder_t switch_ = test::sched_switch_format(300);
};

TEST(kernel_trace_channel_services, route_a_channels_records_into_the_machines_processing_and_its_sink)
{
    const auto properties = testing::configured_properties(
        {{41, "Probe_switches", "sched/sched_switch", ""}, {52, "Example_freq", "", ""}});
    const auto record = std::make_shared<trace_services_record_t>();
    const auto factory = test_support::channels::with_trace_services(
        properties,
        [](external::pass_two_sink_t& sink, external::trace_channel_services_t& services) {
            return std::make_unique<service_calls_t>(sink, services);
        },
        record);
    const std::string stream = "idlemarkerfrequencycountingdefine";
    // The cuts at 4, 10, 19 and 27 split the 33 bytes into words of 4, 6, 9, 8 and 6 bytes, and
    // these lengths reappear as the event times below.
    const std::vector<std::string> lines =
        test_support::channels::record(factory, test_support::channels::stream_bytes(stream), {4, 10, 19, 27});

    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "idle 4 core=2 state=0");
    EXPECT_EQ(lines[1].rfind("annotation_text_flame_push 6", 0), 0u) << lines[1];
    // The record's state of 1,800,000 is in kHz and leaves multiplied by 1,000.
    EXPECT_EQ(lines[2], "counter 9 core=1 task=- counter=capture:52 value=1800000000");
    EXPECT_EQ(lines[3], "counter 8 core=0 task=7/7 counter=capture:41 value=1");
    ASSERT_EQ(record->counter_definitions.size(), 1u);
    EXPECT_EQ(record->counter_definitions.begin()->first, (std::pair<std::uint32_t, std::uint32_t>{3, 0}));
    EXPECT_EQ(record->counter_definitions.begin()->second.name, "first");
}

}
}
