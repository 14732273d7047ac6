/*
 * Runs the Nevrix handler benchmark on a small generated channel and derives the expected jobs,
 * tracks and events from the number of inferences written. A second test checks the channel writer
 * itself, whose output must be repeatable and whose packet count must follow from the inferences.
 */
#include "nevrix_bench_capture_writer.hpp"
#include "nevrix_handler_bench_command.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::tools {
namespace {

TEST(nevrix_handler_bench, both_passes_decode_every_inference_alike_without_a_failure)
{
    const nevrix_handler_bench_result_t r = run_nevrix_handler_bench(256 * 1024);
    EXPECT_GE(r.channel.bytes, 256u * 1024);
    ASSERT_GT(r.channel.inferences, 0u);
    EXPECT_EQ(r.pass_one_jobs, r.pass_two_jobs);
    // An inference gives one job of its own, one for each workload execution and one for each
    // layer.
    EXPECT_EQ(r.pass_two_jobs, r.channel.inferences * (1 + nevrix_bench_workloads + nevrix_bench_layers));
    // Not multiplied by the inferences, since all of them share one set of tracks.
    EXPECT_EQ(r.pass_two_tracks, 1 + nevrix_bench_layers + nevrix_bench_workloads);
    // Every execution starts, depends on its layer's job and stops.
    EXPECT_EQ(r.pass_two.events_of("cam_job"), r.channel.inferences * nevrix_bench_layers);
    EXPECT_EQ(r.pass_two.events_of("cam_job_dependencies"), r.channel.inferences * nevrix_bench_workloads);
    // Layer jobs are missing here because they arrive whole as cam_job events, with no separate
    // start.
    EXPECT_EQ(r.pass_two.events_of("cam_job_start"), r.channel.inferences * (1 + nevrix_bench_workloads));
    EXPECT_EQ(r.pass_two.before_start, 0u);
    EXPECT_EQ(r.pass_two.warnings, 0u);
    EXPECT_EQ(r.pass_one.untimed_outputs, 0u);

    std::ostringstream out;
    EXPECT_EQ(run_nevrix_handler_bench_command(64 * 1024, out), 0) << out.str();
    EXPECT_NE(out.str().find("checked: both passes hand out "), std::string::npos) << out.str();
}

TEST(nevrix_bench_channel, gives_the_same_bytes_for_the_same_size_in_packets_of_about_a_hundred_messages)
{
    std::string first;
    std::string second;
    const nevrix_bench_channel_t c = write_nevrix_bench_channel(100'000, [&](const std::string& p) { first += p; });
    write_nevrix_bench_channel(100'000, [&](const std::string& p) { second += p; });
    EXPECT_EQ(first, second);
    // With 10 inferences this would be 2 + 30 = 32 packets.
    EXPECT_EQ(c.bytes, first.size());
    // After the metadata: the directory, the network's packet and three per inference.
    EXPECT_EQ(c.packets, 2 + 3 * c.inferences);
}

}
}
