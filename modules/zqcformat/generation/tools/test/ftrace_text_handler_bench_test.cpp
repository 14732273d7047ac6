/*
 * Runs both passes of the text ftrace benchmark over a channel built in rounds and checks that
 * their counts grow with the rounds, then runs the command itself on a smaller channel.
 */
#include "ftrace_text_bench_capture_writer.hpp"
#include "ftrace_text_handler_bench_command.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::tools {
namespace {

TEST(ftrace_text_handler_bench, both_passes_see_every_line_of_the_channel)
{
    const ftrace_text_handler_bench_result_t r = run_ftrace_text_handler_bench(256 * 1024);
    EXPECT_GE(r.channel_bytes, 256u * 1024);
    // With no rounds the expected products below would be zero and prove nothing.
    ASSERT_GT(r.rounds, 0u);
    // Pass one cuts once for each line.
    EXPECT_EQ(r.pass_one.cuts, r.rounds * ftrace_text_bench_lines_per_round);
    EXPECT_EQ(r.idle_changes, 2 * r.rounds);
    EXPECT_EQ(r.markers, 2 * r.rounds);
    // A frequency and a gauge value each millisecond, all after the capture start.
    EXPECT_EQ(r.pass_two.events_of("counter"), 2 * r.rounds);
    EXPECT_EQ(r.pass_two.before_start, 0u);
    EXPECT_EQ(r.pass_two.warnings, 0u);

    std::ostringstream out;
    EXPECT_EQ(run_ftrace_text_handler_bench_command(64 * 1024, out), 0) << out.str();
    EXPECT_NE(out.str().find("checked: a cut per line"), std::string::npos) << out.str();
}

}
}
