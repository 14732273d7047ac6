/*
 * Checks that the renderer turns drawing calls into timeline events in pass two and into time
 * bounds in pass one. The machine state holds the uid counters that its renderers share, while
 * recording sinks turn what they receive into text lines to compare. The table cases draw through
 * the renderer interface on a fresh machine and sink, so nothing carries over from one case to the
 * next.
 */
#include "zqcformat/external/cam_renderer.hpp"

#include "gpu_counter_properties.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test_support::channels::recording_pass_one_sink_t;
using test_support::channels::recording_pass_two_sink_t;

const capture::detail::capture_xml_properties_t& no_counters()
{
    // Being static, the properties outlive the call, so the returned reference stays valid for the
    // machines built from it.
    static const testing::gpu_counter_properties_t counters(test::gpu_counters_t{{}, std::nullopt});
    return counters.properties();
}

/// Raw perf-clock times of these tests: capture time 0 is raw 1000.
constexpr std::uint64_t clock_base = 1000;

TEST(cam_renderer, pass_two_turns_each_drawing_into_one_timeline_event_of_the_view)
{
    struct case_t {
        std::string name;
        std::function<void(ds::nevrix::i_cam_renderer_t&)> draw;
        std::string line;
    };
    // Times in the lines are relative to the clock base: raw 1100 gives 100, the job from 1100 to
    // 1900 lasts 800, and raw 999 gives -1 instead of wrapping. The nested track's name is a view
    // of the first 7 characters of a longer string, so reading past the view's length would print
    // more than layer:A.
    const std::vector<case_t> cases{
        {"view", [](auto& r) { r.define_view(42, 1100); },
         "cam_view_definition 100 task=42 view_uid=9999 name=\"Nevrix timeline\""},
        {"top track", [](auto& r) { r.define_track(42, 1100, ds::nevrix::top_level_track_uid, 1, "net"); },
         "cam_track_definition 100 task=42 view_uid=9999 track_uid=1 parent_track_uid=4294967295 name=\"net\""},
        {"nested track", [](auto& r) { r.define_track(7, 1200, 1, 2, std::string_view("layer:Axyz").substr(0, 7)); },
         "cam_track_definition 200 task=7 view_uid=9999 track_uid=2 parent_track_uid=1 name=\"layer:A\""},
        {"job start", [](auto& r) { r.job_start(42, 1300, 1, 5, "inference(9)"); },
         "cam_job_start 300 view_uid=9999 job_uid=5 track_uid=1 colour=0x00000000 task=42 name=\"inference(9)\" "
         "label=\"\""},
        {"job stop", [](auto& r) { r.job_stop(42, 1400, 5); }, "cam_job_stop 400 view_uid=9999 job_uid=5 task=42"},
        {"job dependencies", [](auto& r) { r.job_dependencies(42, 1500, 6, 5); },
         "cam_job_dependencies 500 view_uid=9999 job_uid=6 value=5 task=42 dependencies=[]"},
        {"job at its start", [](auto& r) { r.job(42, 1100, 1900, 3, 8, "Job of layer:B", {5, 7}); },
         "cam_job 100 view_uid=9999 job_uid=8 track_uid=3 duration=800 colour=0x00000000 value=4294967295 task=42 "
         "name=\"Job of layer:B\" label=\"\" dependencies=[5,7]"},
        {"job without dependencies", [](auto& r) { r.job(42, 1100, 1100, 3, 9, "j", {}); },
         "cam_job 100 view_uid=9999 job_uid=9 track_uid=3 duration=0 colour=0x00000000 value=4294967295 task=42 "
         "name=\"j\" label=\"\" dependencies=[]"},
        {"before the capture start", [](auto& r) { r.job_stop(42, 999, 5); },
         "cam_job_stop -1 view_uid=9999 job_uid=5 task=42"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        external_machine_state_t<pass_two_sink_t> machine(no_counters());
        recording_pass_two_sink_t sink(clock_base);
        cam_renderer_t<pass_two_sink_t> renderer(machine, sink);
        c.draw(renderer);
        EXPECT_EQ(sink.lines, std::vector<std::string>{c.line});
        // The uids in the cases are the caller's own, so the machine's counters must stay where
        // they began.
        EXPECT_EQ(machine.job_uids, 0U) << "drawing hands out no uid";
        EXPECT_EQ(machine.track_uids, 0U);
    }
}

TEST(cam_renderer, pass_one_widens_the_bounds_by_each_drawing_and_a_job_by_its_start_only)
{
    struct case_t {
        std::string name;
        std::function<void(ds::nevrix::i_cam_renderer_t&)> draw;
        std::string bounds;
    };
    // The job's end at 900 stays out of the bounds. In the other cases times come out of order,
    // 300 before 200 and 700 before 600, so the bounds must keep the lowest and highest and not
    // follow the last call.
    const std::vector<case_t> cases{
        {"job", [](auto& r) { r.job(1, 100, 900, 1, 1, "j", {2}); }, "4:100..4:100"},
        {"view and track", [](auto& r) {
             r.define_view(1, 300);
             r.define_track(1, 200, ds::nevrix::top_level_track_uid, 1, "t");
         }, "4:200..4:300"},
        {"job start, stop and dependencies", [](auto& r) {
             r.job_start(1, 500, 1, 1, "s");
             r.job_dependencies(1, 700, 1, 2);
             r.job_stop(1, 600, 1);
         }, "4:500..4:700"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        external_machine_state_t<pass_one_sink_t> machine(no_counters());
        recording_pass_one_sink_t sink;
        cam_renderer_t<pass_one_sink_t> renderer(machine, sink);
        c.draw(renderer);
        sink.close();
        // The exact match on a single line also shows that the drawings recorded no lines of their
        // own.
        EXPECT_EQ(sink.lines, std::vector<std::string>{"end bounds=" + c.bounds + " untimed_output=0"});
    }
}

TEST(cam_renderer, pass_one_refuses_bounds_that_another_clock_began)
{
    external_machine_state_t<pass_one_sink_t> machine(no_counters());
    recording_pass_one_sink_t sink;
    // This first time ties the bounds to perf_clock. The renderer reports perf_clockid times, and
    // the two clocks cannot share one range.
    sink.extend({state::clock_source_t::perf_clock, 10});
    cam_renderer_t<pass_one_sink_t> renderer(machine, sink);
    EXPECT_THROW(renderer.job_stop(1, 100, 1), std::invalid_argument);
}

template <class Sink>
void counts_tracks_and_jobs_apart_and_shares_them_within_the_machine(Sink& sink)
{
    external_machine_state_t<Sink> machine(no_counters());
    cam_renderer_t<Sink> first(machine, sink);
    // Both renderers draw from the machine's counters, so the calls below interleave: first gets
    // track 1, second 2, first 3, and the counter ends at the last uid given.
    cam_renderer_t<Sink> second(machine, sink);
    EXPECT_EQ(first.next_track_uid(), 1U);
    EXPECT_EQ(first.next_job_uid(), 1U);
    EXPECT_EQ(second.next_track_uid(), 2U);
    EXPECT_EQ(first.next_track_uid(), 3U);
    EXPECT_EQ(second.next_job_uid(), 2U);
    EXPECT_EQ(machine.track_uids, 3U);
    EXPECT_EQ(machine.job_uids, 2U);

    // The same sink with another machine starts again at 1, so the counts belong to the machine
    // and not to the sink.
    external_machine_state_t<Sink> other_machine(no_counters());
    cam_renderer_t<Sink> elsewhere(other_machine, sink);
    EXPECT_EQ(elsewhere.next_track_uid(), 1U);
    EXPECT_EQ(elsewhere.next_job_uid(), 1U);
}

TEST(cam_renderer, counts_track_and_job_uids_apart_shared_by_the_renderers_of_a_machine_in_either_pass)
{
    recording_pass_one_sink_t one;
    counts_tracks_and_jobs_apart_and_shares_them_within_the_machine<pass_one_sink_t>(one);
    recording_pass_two_sink_t two;
    counts_tracks_and_jobs_apart_and_shares_them_within_the_machine<pass_two_sink_t>(two);
    // Handing out uids must leave no event behind.
    EXPECT_TRUE(two.lines.empty());
}

}
}
