#include "annotate_bench_capture_writer.hpp"
#include "annotate_handler_bench_command.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::tools {
namespace {

TEST(annotate_handler_bench, both_passes_see_every_message_of_the_channel)
{
    const annotate_handler_bench_result_t r = run_annotate_handler_bench(256 * 1024);
    EXPECT_GE(r.channel_bytes, 256u * 1024);
    ASSERT_GT(r.rounds, 0u);
    // Each timed message of a round widens pass one's bounds once, and so do the view and the
    // track, by the latest time.
    const std::uint64_t timed = r.rounds * (annotate_bench_texts_per_round + annotate_bench_values_per_round +
                                            annotate_bench_jobs_per_round);
    EXPECT_EQ(r.pass_one.extends, timed + 2);
    EXPECT_EQ(r.pass_two.events_of("counter"), r.rounds * annotate_bench_values_per_round);
    EXPECT_EQ(r.pass_two.events_of("cam_job"), r.rounds);
    // The view and track come before any time; nothing else is before the capture start.
    EXPECT_EQ(r.pass_two.before_start, 2u);
    EXPECT_EQ(r.pass_two.warnings, 0u);
    EXPECT_EQ(r.counter_definitions, 2u);

    std::ostringstream out;
    EXPECT_EQ(run_annotate_handler_bench_command(64 * 1024, out), 0) << out.str();
    EXPECT_NE(out.str().find("checked: "), std::string::npos) << out.str();
}

}
}
