// The committed system-wide perf recording of two programs that were running before it started:
// each program stays a process of its own with its own mappings, although both map their text at
// the same address, so each gets exactly the samples perf gives it.

#include "csv_reader.hpp"
#include "run_program.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/process/search_path.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

// Holds the recorded capture and the C source of the two programs. SetUp copies the former and
// compiles the latter into a scratch directory, so these committed files are only read.
const fs::path fixture = fs::path(TRELVIS_FIXTURES_DIR) / "preexisting-processes-recording";

/// Periodic samples per (image, symbol) of a functions table.
std::map<std::pair<std::string, std::string>, std::int64_t> samples_per_function(const fs::path& csv)
{
    // Sums the periodic samples of rows that share an image and a symbol: two rows of 100 and 58
    // for the same pair would give one entry of 158.
    const auto rows = read_csv(contents_of(csv));
    std::map<std::pair<std::string, std::string>, std::int64_t> counts;
    if (rows.empty()) {
        ADD_FAILURE() << csv << " is empty";
        return counts;
    }
    // The header's width stands for "column not found". If no header cell matches, the check after
    // the search reports it and the row loop never starts, so the result is an empty map.
    std::size_t column = rows[0].size();
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        if (rows[0][i] == "Periodic Samples: Periodic Samples") {
            column = i;
        }
    }
    EXPECT_LT(column, rows[0].size());
    for (std::size_t r = 1; r < rows.size() && column < rows[0].size(); ++r) {
        const auto& row = rows[r];
        // A row of another width is skipped because the cells below are addressed by position. An
        // empty cell means no count, and std::stoll would throw on it.
        if (row.size() == rows[0].size() && !row[column].empty()) {
            // Image and symbol are taken from the end of the row, third last and second last, so
            // they do not depend on how many columns come before.
            counts[{row[row.size() - 3], row[row.size() - 2]}] += std::stoll(row[column]);
        }
    }
    return counts;
}

class preexisting_processes_recording : public testing::Test {
protected:
    void SetUp() override
    {
        // search_path gives an empty path when gcc is not found. The skip then returns from SetUp
        // and the test body does not run.
        const fs::path gcc = boost::process::search_path("gcc");
        if (gcc.empty()) {
            GTEST_SKIP() << "gcc is not installed (scripts/install-deps.sh installs it)";
        }
        fs::create_directory(capture);
        for (const fs::directory_entry& entry : fs::directory_iterator(fixture / "capture")) {
            fs::copy_file(entry.path(), capture / entry.path().filename());
        }
        // The recorded programs, built again as they were for the recording (see RECORDING.md).
        fs::create_directories(capture / "images");
        // The names are std::string so that "spin_" + name concatenates. The macro gives each
        // program its own function, spin_first or spin_second, which is how the tests tell their
        // samples apart.
        for (const std::string name : {"first", "second"}) {
            const program_result_t built =
                run_program(gcc, {"-O1", "-fno-omit-frame-pointer", "-nostdlib", "-static", "-no-pie", "-fno-pie",
                                  "-Wl,--build-id=none", "-DSPIN=spin_" + name, "-o", (capture / "images" / name).string(),
                                  (fixture / "spinner.c").string()},
                            scratch.path());
            ASSERT_EQ(built.exit_code, 0) << built.err;
        }
        // The image paths are the file names just built under images. The temporary streams are
        // closed at the end of the statement, so the file is complete before the program starts.
        fs::ofstream(capture / "session.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                              << R"(<session version="1"><image path="first"/><image path="second"/>)"
                                              << "</session>";
    }

    program_result_t report(std::vector<std::string> options, const std::string& output)
    {
        // The fixed arguments go in front of the test's own: {"--pid", "2"} becomes capture
        // --no-spe -o out1 --pid 2. The vector is a copy, so the caller's case stays as it was.
        options.insert(options.begin(), {"capture", "--no-spe", "-o", output});
        return run_program(TRELVIS_PROGRAM, options, scratch.path());
    }

    // Must be declared before capture, whose initializer uses its path.
    scratch_directory_t scratch;
    fs::path capture = scratch.path() / "capture";
};

TEST_F(preexisting_processes_recording, each_program_gets_the_samples_perf_gives_it_and_its_pid_selects_it)
{
    const program_result_t all = report({}, "all");
    ASSERT_EQ(all.exit_code, 0);
    ASSERT_EQ(all.err.find("Exception"), std::string::npos) << all.err;

    // perf report --no-children -n --sort dso,sym: 158 in spin_first, 155 in spin_second.
    const std::pair<std::string, std::string> first{"first", "spin_first"};
    const std::pair<std::string, std::string> second{"second", "spin_second"};
    struct case_t {
        std::vector<std::string> options;
        std::map<std::pair<std::string, std::string>, std::int64_t> expected;
    };
    // The pids 2 and 3 are the ones applications.xml lists for first and second, as the next test
    // checks.
    const case_t cases[] = {
        {{}, {{first, 158}, {second, 155}}},
        {{"--pid", "2"}, {{first, 158}}},
        {{"--pid", "3"}, {{second, 155}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const case_t& c = cases[i];
        SCOPED_TRACE(i);
        // Every case writes to a directory of its own, so it cannot read a table left by an
        // earlier one.
        const std::string output = "out" + std::to_string(i);
        const program_result_t run = report(c.options, output);
        ASSERT_EQ(run.exit_code, 0);
        auto counts = samples_per_function(scratch.path() / output / "functions-capture-bt.csv");
        // Keeps symbols that start with spin_: rfind with position 0 gives 0 for "spin_first" and
        // npos for a name with another beginning. Samples elsewhere are not part of the expected
        // counts.
        std::erase_if(counts, [](const auto& entry) { return entry.first.second.rfind("spin_", 0) != 0; });
        EXPECT_EQ(counts, c.expected);
    }
}

TEST_F(preexisting_processes_recording, applications_xml_lists_each_program_as_a_user_process)
{
    const program_result_t run = report({}, "out");
    ASSERT_EQ(run.exit_code, 0);
    const std::string applications = contents_of(capture / "db" / "applications.xml");
    // Only processes with a thread that wrote records are listed: the two programs.
    const boost::regex process(R"re(<process [^>]*pid="([0-9]+)"[^>]*name="([^"]*)"[^>]*>(.*?)</process>)re");
    // Both maps are keyed by the pid as text. The body is matched lazily, so it ends at the first
    // closing process tag and does not run on into the next process.
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> bodies;
    for (boost::sregex_iterator it(applications.begin(), applications.end(), process), end; it != end; ++it) {
        names[(*it)[1]] = (*it)[2];
        bodies[(*it)[1]] = (*it)[3];
    }
    for (const auto& [pid, name] : std::map<std::string, std::string>{{"2", "first"}, {"3", "second"}}) {
        SCOPED_TRACE(pid);
        // Checked before the lookups below, because operator[] would insert an empty entry for a
        // missing pid and hide the real cause.
        ASSERT_TRUE(names.contains(pid)) << applications;
        EXPECT_EQ(names[pid], name);
        EXPECT_NE(bodies[pid].find("tid=\"" + pid + "\""), std::string::npos) << bodies[pid];
        EXPECT_EQ(bodies[pid].find("kernel=\"yes\""), std::string::npos) << bodies[pid];
    }
}

}
}
