/*
 * Runs the Perfetto handler benchmark on small generated channels to check its counts, not its
 * speed. The first test looks at what both passes report and at the command's result, the second
 * generates a database from a bench capture. Both hold the number of jobs against the number of
 * render stages the channel writer reports.
 */
#include "perfetto_bench_capture_writer.hpp"
#include "perfetto_handler_bench_command.hpp"
#include "streams_lines.hpp"

#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::tools {
namespace {

TEST(perfetto_handler_bench, both_passes_release_one_job_per_render_stage)
{
    const perfetto_handler_bench_result_t r = run_perfetto_handler_bench(256 * 1024);
    // The requested size is a lower bound.
    EXPECT_GE(r.channel.bytes, 256u * 1024);
    // Fatal, because the average below divides by this count.
    ASSERT_GT(r.channel.packets, 0u);
    // Packets of about 60 bytes, one in a thousand interning.
    const double average = static_cast<double>(r.channel.bytes) / static_cast<double>(r.channel.packets);
    EXPECT_GT(average, 50.0);
    EXPECT_LT(average, 70.0);
    // Integer arithmetic: of 4000 packets, more than 3960 have to be render stages.
    EXPECT_GT(r.channel.render_stages, r.channel.packets * 99 / 100);
    EXPECT_EQ(r.pass_one.extends, r.channel.render_stages);
    EXPECT_EQ(r.pass_two.events_of("cam_job"), r.channel.render_stages);
    EXPECT_EQ(r.pass_two.before_start, 0u);
    EXPECT_EQ(r.pass_two.warnings, 0u);
    EXPECT_EQ(r.pass_two.view_definitions, 1u);

    std::ostringstream out;
    EXPECT_EQ(run_perfetto_handler_bench_command(64 * 1024, out), 0) << out.str();
    EXPECT_NE(out.str().find("checked: one job per render stage"), std::string::npos) << out.str();
}

TEST(perfetto_bench_capture, generates_a_job_per_render_stage)
{
    const test::scratch_directory_t scratch;
    const perfetto_bench_channel_t channel = write_perfetto_bench_capture(128 * 1024, scratch.path());
    ASSERT_EQ(test::db_streams::generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const auto lines = test::db_streams::streams(scratch.path());
    EXPECT_EQ(test::db_streams::of_kind(lines, 6, "job").size(), channel.render_stages);
    EXPECT_EQ(test::db_streams::of_kind(lines, 6, "view_definition").size(), 1u);
    EXPECT_TRUE(test::db_streams::of_kind(lines, 0, "warning").empty());
}

}
}
