/*
 * Checks on disk how a report folder is rebuilt. Constructing the build folder clears the report's
 * place and creates a sibling folder to write into; commit() then puts that sibling in the
 * report's place. Leaving the scope without commit() removes the sibling, and no report remains.
 * The first test compares whole directory listings, so leftovers of other runs and the
 * neighbouring report count too.
 */
#include "analysis/report/report_build_folder.hpp"

#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

// Returns a set because directory_iterator yields entries in no fixed order and the callers
// compare whole listings.
std::set<std::string> entries_of(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(report_build_folder, a_committed_folder_takes_the_report_folders_place_and_an_abandoned_one_vanishes)
{
    const scratch_directory_t scratch;
    const fs::path report = scratch / "report-new" / "samples";
    scratch.write("report-new/samples/index.db", "old database");
    // Left by a run that was killed while rebuilding (no process has an id that large), the folder
    // of a run still going on (this test's parent process), and the other report's folder.
    scratch.write("report-new/samples.partial-999999999-0/index.db", "partial");
    const std::string running = "samples.partial-" + std::to_string(::getppid()) + "-0";
    scratch.write("report-new/" + running + "/index.db", "being written");
    scratch.write("report-new/spe/index.db", "other report");
    {
        analysis::report::report_build_folder_t abandoned(report);
        // The old database is gone at once, so a later run never takes it for current.
        EXPECT_FALSE(fs::exists(report));
        EXPECT_TRUE(fs::is_directory(abandoned.path()));
        EXPECT_EQ(abandoned.path().parent_path(), report.parent_path());
        // samples.partial-999999999-0 is missing from the expected set: the constructor has
        // removed the dead run's folder and kept the one whose process id is in use.
        EXPECT_EQ(entries_of(scratch / "report-new"),
                  (std::set<std::string>{"spe", running, abandoned.path().filename().string()}));
        // scratch.write takes paths below the scratch directory, hence fs::relative. The file
        // leaves the abandoned folder non-empty, so its removal has to be recursive.
        scratch.write(fs::relative(abandoned.path() / "data.db", scratch.path()).string(), "written");
    }
    EXPECT_EQ(entries_of(scratch / "report-new"), (std::set<std::string>{"spe", running}));

    {
        analysis::report::report_build_folder_t folder(report);
        scratch.write(fs::relative(folder.path() / "index.db", scratch.path()).string(), "new database");
        folder.commit();
    }
    EXPECT_EQ(entries_of(scratch / "report-new"), (std::set<std::string>{"samples", "spe", running}));
    EXPECT_EQ(contents_of(report / "index.db"), "new database");
    EXPECT_EQ(contents_of(scratch / "report-new" / "spe" / "index.db"), "other report");
}

TEST(report_build_folder, a_file_in_the_report_folders_place_and_missing_parents_are_no_obstacle)
{
    const scratch_directory_t scratch;
    struct case_t {
        const char* name;
        bool file_in_place;
    };
    for (const case_t c : {case_t{"no report-new yet", false}, case_t{"a file named samples", true}}) {
        SCOPED_TRACE(c.name);
        // The case name is a directory level of its own, so the second case does not see the
        // report-new made by the first.
        const fs::path report = scratch / c.name / "report-new" / "samples";
        if (c.file_in_place) {
            scratch.write(fs::relative(report, scratch.path()).string(), "not a folder");
        }
        analysis::report::report_build_folder_t folder(report);
        folder.commit();
        EXPECT_TRUE(fs::is_directory(report));
        EXPECT_TRUE(fs::is_empty(report));
    }
}

}
}
