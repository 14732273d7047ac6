/*
 * Pins the exact text of the two recording sinks, because decoder tests compare whole lists of
 * these lines. The pass-one sink gathers time bounds and an untimed flag between cuts and writes
 * them out at each cut and at close. The pass-two sink turns pushed events, warnings and
 * definitions into one line each, in call order, and maps clock times to offsets from a base. A
 * change of line format also breaks the expected lists of tests that use the sinks.
 */
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::test_support::channels {
namespace {

using namespace zqcformat::pass_two;
using zqcformat::state::clock_source_t;
using zqcformat::state::delta_timestamp_t;
using zqcformat::state::timestamp_tuple_t;

// Each cut takes in its own time, writes the bounds gathered so far and then starts over: 50, 20
// and the cut's 70 give 4:20..4:70, and the next cut shows none of them. The untimed flag is
// cleared the same way, so it is 1 on the second line alone.
TEST(recording_pass_one_sink, writes_one_line_per_message_at_stream_offsets)
{
    recording_pass_one_sink_t sink;
    sink.extend(perf_clockid_time(50));
    sink.extend(perf_clockid_time(20));
    sink.add_cut(10, perf_clockid_time(70));
    sink.set_untimed_output();
    sink.add_cut(12, std::nullopt);
    // Cut offsets are relative to the frame start, so offset 3 is written as 100 + 3 = 103.
    sink.frame_start = 100;
    sink.add_cut(3, perf_clockid_time(5));
    sink.extend(perf_clockid_time(9));
    sink.close();
    // The second close must add nothing: the expected list holds a single end line.
    sink.close();
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "cut at=10 time=4:70 bounds=4:20..4:70 untimed_output=0",
                              "cut at=12 time=- bounds=- untimed_output=1",
                              "cut at=103 time=4:5 bounds=4:5..4:5 untimed_output=0",
                              "end bounds=4:9..4:9 untimed_output=0",
                          }));
}

TEST(recording_pass_one_sink, rejects_times_of_different_clocks_within_a_message_like_the_index)
{
    recording_pass_one_sink_t sink;
    sink.extend(perf_clockid_time(1));
    // A minimum or maximum across two clocks would have no meaning, so the second extend throws
    // instead of widening the bounds.
    EXPECT_THROW(sink.extend({clock_source_t::monotonic_delta, 2}), std::invalid_argument);
}

TEST(recording_pass_two_sink, maps_perf_clockid_times_from_the_base_and_everything_else_to_minus_one)
{
    const recording_pass_two_sink_t sink(1000);
    struct case_t {
        timestamp_tuple_t time;
        std::int64_t mapped;
    };
    // The last row guards the signed range: 0xFFFFFFFFFFFFFFFF minus 1000 would read as -1001
    // after the signed cast, yet -1 is expected. The rows with other clocks must give -1 even
    // though 1500 is past the base.
    const case_t cases[] = {
        {perf_clockid_time(1000), 0},
        {perf_clockid_time(1500), 500},
        {perf_clockid_time(999), -1},
        {{clock_source_t::monotonic_delta, 1500}, -1},
        {{clock_source_t::none, 1500}, -1},
        {perf_clockid_time(0xFFFFFFFFFFFFFFFFull), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<std::int64_t>(sink.map(c.time)), c.mapped) << format_time(c.time);
    }
    EXPECT_EQ(static_cast<std::int64_t>(recording_pass_two_sink_t().map(perf_clockid_time(7))), 7);
}

TEST(recording_pass_two_sink, prints_every_event_with_its_kind_time_and_fields)
{
    recording_pass_two_sink_t sink;
    const auto t = static_cast<delta_timestamp_t>(42);
    // The flag selects the printed form: true gives both numbers, 7/9, while {0, false, 5} further
    // down prints just 5.
    const task_id_t thread{7, true, 9};
    sink.push(t, activity_stop_event_t<task_id_t>{3u, std::nullopt, capture_counter_key_t{2}, 1});
    sink.push(t, activity_switch_event_t<task_id_t>{std::nullopt, thread, tracepoint_counter_key_t{4}, 2, -3});
    // Quotes and backslashes get a backslash and control bytes become two-digit hex, so a newline
    // prints as \x0a and the event still takes one line.
    sink.push(t, annotation_bookmark_event_t<task_id_t>{std::nullopt, 0xFF00FF00u, "a\"b\\c\n\x01"});
    sink.push(t, annotation_text_event_t<task_id_t>{task_id_t{0, false, 5}, 1, 2, 0x12u, "text"});
    sink.push(t, annotation_text_name_channel_event_t<task_id_t>{thread, 1, 3, 4, "chan"});
    sink.push(t, annotation_text_name_group_event_t<task_id_t>{thread, 0, 3, "group"});
    sink.push(t, annotation_visual_event_t<task_id_t>{thread, "img", {std::byte{0x47}, std::byte{0xA0}}});
    sink.push(t, cam_job_dependencies_event_t<task_id_t>{19901127, 5, 1, std::nullopt, {3, 4}});
    sink.push(t, cam_job_event_t<task_id_t>{19901127, 5, 6, 20, 0x02000000u, 0, thread, "3jobs", "l", {}});
    sink.push(t, cam_job_start_event_t<task_id_t>{1, 2, 3, 0x01000000u, std::nullopt, "n", ""});
    sink.push(t, cam_job_stop_event_t<task_id_t>{1, 2, thread});
    sink.push(t, cam_track_definition_event_t<task_id_t>{thread, 1, 2, 0xFFFFFFFFu, "Host"});
    sink.push(t, cam_view_definition_event_t<task_id_t>{thread, 1, "OpenCL"});
    sink.push(t, counter_event_t<task_id_t>{std::nullopt, std::nullopt, annotation_counter_key_t{8}, 0xFFFFFFFFull});
    // before_start prints as -1, the same number that map returns for a time before the base or
    // from another clock.
    sink.push(delta_timestamp_t::before_start, idle_event_t{2, true});
    sink.push(t, warning_event_t<void>{"Title", "Text", 15, 0});
    sink.push(t, thread_exit_event_t<task_id_t>{});
    sink.push(t, annotation_text_flame_pop_event_t<task_id_t>{});
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{
                  "activity_stop 42 core=3 task=- counter=capture:2 slot=1",
                  "activity_switch 42 core=- task=7/9 counter=tracepoint:4 slot=2 activity=-3",
                  R"(annotation_bookmark 42 task=- colour=0xFF00FF00 text="a\"b\\c\x0a\x01")",
                  R"(annotation_text 42 task=5 source=1 channel=2 colour=0x00000012 text="text")",
                  R"(annotation_text_name_channel 42 task=7/9 source=1 group=3 channel=4 name="chan")",
                  R"(annotation_text_name_group 42 task=7/9 source=0 group=3 name="group")",
                  R"(annotation_visual 42 task=7/9 text="img" image=47A0)",
                  "cam_job_dependencies 42 view_uid=19901127 job_uid=5 value=1 task=- dependencies=[3,4]",
                  R"(cam_job 42 view_uid=19901127 job_uid=5 track_uid=6 duration=20 colour=0x02000000 value=0 task=7/9 name="3jobs" label="l" dependencies=[])",
                  R"(cam_job_start 42 view_uid=1 job_uid=2 track_uid=3 colour=0x01000000 task=- name="n" label="")",
                  "cam_job_stop 42 view_uid=1 job_uid=2 task=7/9",
                  R"(cam_track_definition 42 task=7/9 view_uid=1 track_uid=2 parent_track_uid=4294967295 name="Host")",
                  R"(cam_view_definition 42 task=7/9 view_uid=1 name="OpenCL")",
                  "counter 42 core=- task=- counter=annotation:8 value=4294967295",
                  "idle -1 core=2 state=1",
                  R"(warning 42 title="Title" text="Text" category=opencl severity=low)",
                  "thread_exit 42",
                  "annotation_text_flame_pop 42",
              }));
}

TEST(recording_pass_two_sink, writes_warnings_and_definitions_as_they_are_added)
{
    recording_pass_two_sink_t sink;
    sink.add_warning(analysis::warning_t{"Protocol Error", analysis::warning_category_t::pellux_protocol,
                                         analysis::warning_severity_t::medium, "not supported"});
    // The all-ones task key is shown signed, as -1, whereas the parent 0xFFFFFFFF in the next call
    // prints unsigned as 4294967295.
    sink.write_view_definition(19901127, 0xFFFFFFFFFFFFFFFFull, "OpenCL");
    // Here the parent comes before the track's own uid, the reverse of
    // cam_track_definition_event_t; swapping the two integers would still compile.
    sink.write_track_definition(19901127, 12, 0xFFFFFFFFu, 1, "Host");
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{
                  R"(add_warning title="Protocol Error" category=pellux_protocol severity=medium text="not supported")",
                  R"(view_definition view_uid=19901127 task_key=-1 name="OpenCL")",
                  R"(track_definition view_uid=19901127 task_key=12 parent=4294967295 track_uid=1 name="Host")",
              }));
}

}
}
