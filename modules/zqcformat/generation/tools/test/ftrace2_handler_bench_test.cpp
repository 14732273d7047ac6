/*
 * Checks the binary ftrace benchmark at two levels. The first test runs both passes over one
 * channel and holds their counts against the channel's own; the second writes a capture with a
 * channel for each CPU, generates its database and counts the records read back.
 */
#include "ftrace2_bench_capture_writer.hpp"
#include "ftrace2_handler_bench_command.hpp"

#include "core/cancellation_predicate.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::tools {
namespace {

TEST(ftrace2_handler_bench, both_passes_see_every_page_and_record)
{
    const ftrace2_handler_bench_result_t r = run_ftrace2_handler_bench(256 * 1024);
    const ftrace2_bench_channel_t& c = r.channel;
    EXPECT_EQ(c.bytes, 256u * 1024);
    // 256 * 1024 bytes in 64 pages makes 4096 bytes a page.
    EXPECT_EQ(c.pages, 64u);
    // The cycle of six records holds two of each kind.
    EXPECT_LE(c.switches - c.idles, 2u);
    EXPECT_LE(c.switches - c.prints, 2u);
    // More than 3200 records, an average above 50 a page, so nearly empty pages would not pass.
    EXPECT_GT(c.records(), 64u * 50);
    EXPECT_EQ(r.pass_one.cuts, c.pages);
    // One cut and two extends for each page: 64 and 128 here.
    EXPECT_EQ(r.pass_one.extends, 2 * c.pages);
    EXPECT_EQ(r.dispatched, c.records());
    EXPECT_EQ(r.pass_two.kinds_text(), "");

    std::ostringstream out;
    EXPECT_EQ(run_ftrace2_handler_bench_command(64 * 1024, out), 0) << out.str();
    EXPECT_NE(out.str().find("records dispatched"), std::string::npos) << out.str();
}

TEST(ftrace2_bench_capture, generates_every_channels_idle_levels_and_trace_markers)
{
    const test::scratch_directory_t scratch;
    const std::uint64_t size = 64 * 1024;
    // Each CPU's channel takes 9 bytes beyond its pages, so 65545 bytes for a size of 65536.
    EXPECT_EQ(write_ftrace2_bench_capture(size, scratch.path()), ftrace2_bench_cpus * (size + 9));
    // The callback drops the bytes, as only the counts of this channel are needed for the
    // comparisons below.
    const ftrace2_bench_channel_t channel = write_ftrace2_bench_channel(0, size, [](const std::string&) {});
    cancellation_predicate_t cancelled;
    test::quiet_generation_progress_t progress;
    ASSERT_EQ(zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(scratch.path()), progress),
              zqcformat::capture::analysis_result_t::success);

    // Every channel brings the same records, on its own CPU.
    const test::capture_db_reader_t reader(scratch.path() / "db");
    std::vector<std::uint64_t> idle(ftrace2_bench_cpus);
    for (const auto& record : reader.idle()) {
        // Must stop the test, because the core is the index into idle on the next line.
        ASSERT_LT(record.value.core, ftrace2_bench_cpus);
        ++idle[record.value.core];
    }
    EXPECT_EQ(idle, std::vector<std::uint64_t>(ftrace2_bench_cpus, channel.idles));
    // Each marker opens or closes a slice of its worker, whose first one names the worker's
    // flame chart channel and group.
    EXPECT_EQ(reader.annotations().size(), ftrace2_bench_cpus * (channel.prints + 2));
}

}
}
