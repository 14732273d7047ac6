#include "run_program.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

/// The program on a copy of the committed perf recording: generation runs to the end, the
/// database holds the recording's threads, its executable and one backtrace per timer sample, and
/// the backtrace report is written.
TEST(perf_recording_database, a_real_recording_becomes_a_database_with_its_threads_paths_and_backtraces)
{
    const fs::path fixture = fs::path(TRELVIS_FIXTURES_DIR) / "cpu-clock-recording" / "capture";
    const scratch_directory_t scratch;
    const fs::path copy = scratch.path() / "capture";
    fs::create_directory(copy);
    for (const fs::directory_entry& entry : fs::directory_iterator(fixture)) {
        fs::copy_file(entry.path(), copy / entry.path().filename());
    }
    // Both reports run: the database holds an SPE stream without records, which gives an empty
    // SPE report rather than an error.
    const program_result_t result = run_program(TRELVIS_PROGRAM, {"capture"}, scratch.path());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_code, 0);
    // The backtrace report of the timer samples is written; the recording has no SPE samples.
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "functions-capture-bt.csv"));
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "callpaths-capture-bt.csv"));
    EXPECT_FALSE(fs::exists(scratch.path() / "functions-capture-spe.csv"));
    ASSERT_TRUE(fs::is_regular_file(copy / "db" / "state.xml"));

    const std::string state = contents_of(copy / "db" / "state.xml");
    EXPECT_NE(state.find(R"(stop_time="59825215")"), std::string::npos) << state;
    const std::string applications = contents_of(copy / "db" / "applications.xml");
    EXPECT_NE(applications.find(R"(<thread uid="1" tid="7110")"), std::string::npos) << applications;
    EXPECT_NE(applications.find(R"(<thread uid="2" tid="7118")"), std::string::npos) << applications;
    const std::string paths = contents_of(copy / "db" / "executable_paths.xml");
    EXPECT_NE(paths.find(R"(<path id="3" path="/tmp/trelvis-workload/workload" referenced="yes"/>)"), std::string::npos)
        << paths;

    const capture_db_reader_t reader(copy / "db");
    const auto backtraces = reader.backtraces();
    std::map<std::uint64_t, std::size_t> per_thread;
    std::set<std::uint32_t> cpus;
    std::int64_t last = -1;
    for (const auto& record : backtraces) {
        EXPECT_LE(last, record.time);
        last = record.time;
        ++per_thread[record.value.utid];
        cpus.insert(record.value.cpu);
        // Timer samples of a user-space workload: every user frame lies in a known file.
        EXPECT_EQ(record.value.classification, 0u);
        ASSERT_FALSE(record.value.chain.empty());
        EXPECT_EQ(record.value.chain.front().path, 3);
    }
    EXPECT_EQ(per_thread, (std::map<std::uint64_t, std::size_t>{{1, 183}, {2, 180}}));
    EXPECT_EQ(cpus, (std::set<std::uint32_t>{2, 7}));
}

}
}
