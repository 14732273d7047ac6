/*
 * Runs the GPU handler benchmark on a small generated channel and ties the counts of its passes to
 * the number of rounds written, then checks the command built on it by exit code and output. A
 * second test feeds the counting sink by hand and checks how it maps times and counts events.
 */
#include "gpu_bench_capture_writer.hpp"
#include "gpu_handler_bench_command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace corvane::tools {
namespace {

using zqcformat::state::clock_source_t;
using zqcformat::state::delta_timestamp_t;

TEST(gpu_handler_bench, both_passes_see_the_whole_channel_and_every_job)
{
    const gpu_handler_bench_result_t r = run_gpu_handler_bench(256 * 1024);
    EXPECT_GE(r.channel_bytes, 256u * 1024);
    // Without a round the products below would be 0 and would match a pass that emitted nothing.
    ASSERT_GT(r.rounds, 0u);
    EXPECT_GT(r.pass_one.extends, 0u);
    EXPECT_EQ(r.pass_one_jobs, r.pass_two_jobs);
    EXPECT_EQ(r.pass_two.events_of("cam_job"), r.rounds * gpu_bench_jobs_per_round);
    // Four hardware counters a millisecond, every event after the capture start, nothing to warn of.
    EXPECT_EQ(r.pass_two.events_of("counter"), r.rounds * 4);
    EXPECT_EQ(r.pass_two.before_start, 0u);
    EXPECT_EQ(r.pass_two.warnings, 0u);
    EXPECT_EQ(r.pass_two.view_definitions, 1u);

    std::ostringstream out;
    EXPECT_EQ(run_gpu_handler_bench_command(64 * 1024, out), 0) << out.str();
    EXPECT_NE(out.str().find(" cam_job events for "), std::string::npos) << out.str();
}

TEST(counting_pass_two_sink, maps_clock_four_times_from_the_base_and_counts_by_kind)
{
    counting_pass_two_sink_t sink(1000);
    EXPECT_EQ(sink.map({clock_source_t::perf_clockid, 1250}), static_cast<delta_timestamp_t>(250));
    EXPECT_EQ(sink.map({clock_source_t::perf_clockid, 999}), delta_timestamp_t::before_start);
    // The same 1250 gives 250 on the perf clock above, so the clock source decides here and not
    // the value.
    EXPECT_EQ(sink.map({clock_source_t::monotonic_delta, 1250}), delta_timestamp_t::before_start);

    using counter_t = zqcformat::pass_two::counter_event_t<zqcformat::pass_two::task_id_t>;
    sink.push(static_cast<delta_timestamp_t>(5), counter_t{std::nullopt, std::nullopt, zqcformat::pass_two::capture_counter_key_t{1}, 1});
    // An event before the start still counts under its kind: the two pushes give counter=2 with
    // before_start at 1.
    sink.push(delta_timestamp_t::before_start, counter_t{std::nullopt, std::nullopt, zqcformat::pass_two::capture_counter_key_t{1}, 2});
    EXPECT_EQ(sink.events_of("counter"), 2u);
    EXPECT_EQ(sink.events_of("cam_job"), 0u);
    EXPECT_EQ(sink.before_start, 1u);
    EXPECT_EQ(sink.kinds_text(), "counter=2");
}

}
}
