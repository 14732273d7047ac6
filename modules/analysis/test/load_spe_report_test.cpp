/*
 * Takes SPE report databases through the same steps as the backtrace tests: write a capture or
 * bare directories, open the root, load. A full report takes over the root, and a missing samples
 * directory gives an empty report that leaves the root alone. Column metadata in the samples
 * directory trips an assertion, because an SPE report has no columns.
 */
#include "report_task_fixture.hpp"
#include "expect_assertion.hpp"

#include "analysis/report/load_spe_report.hpp"
#include "analysis/report/metadata_token.hpp"
#include "analysis/report/write_metadata_token.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

class load_spe_report : public report_task_fixture {
protected:
    // Keeps every generation result alive in results_, since the report's metadata_model points
    // into it and must not outlive it.
    std::unique_ptr<analysis::report::spe_report_t> load(std::unique_ptr<analysis::report::report_db_root_t>& root)
    {
        results_.push_back(generation_result());
        return analysis::report::load_spe_report(*results_.back(), image_map_, root, *cancelled_);
    }
};

TEST_F(load_spe_report, a_fitting_database_becomes_a_report_that_owns_the_root)
{
    write_spe_capture(2);
    ASSERT_NE(run_spe_task()->report, nullptr);
    auto root = open_report_root(spe_report_dir());
    // Remembered because root is null after a successful load, when the report's own pointer is
    // compared with it.
    const auto* const opened = root.get();
    const auto report = load(root);
    ASSERT_NE(report, nullptr);
    ASSERT_FALSE(report->empty());
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(report->contents->report_root.get(), opened);
    EXPECT_EQ(report->contents->samples_directory.machine_keys, (std::set<std::uint64_t>{0, 1}));
    EXPECT_EQ(report->contents->metadata_model, &results_.back()->metadata);
    // Every sample lies in no mapping: no symbol.
    EXPECT_EQ(report->get_profile_metadata().get_symbols().size(), 0u);
}

TEST_F(load_spe_report, a_database_without_its_samples_directory_gives_a_report_without_contents)
{
    write_spe_capture(0);
    // Only the backtrace report's samples directory.
    write_report_db_with_directories(spe_report_dir(), {0});
    auto root = open_report_root(spe_report_dir());
    const auto report = load(root);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->empty());
    EXPECT_NE(root, nullptr);
}

TEST_F(load_spe_report, a_database_naming_a_column_is_a_broken_invariant)
{
    struct case_t {
        const char* name;
        analysis::report::metadata_token_value_t token;
    };
    // Two different tokens lead to the same failure: one declares column 0, the other a metric
    // counter for column 0. Either one leaves the column list non-empty.
    const std::vector<case_t> cases{
        {"a column", analysis::report::column_token_t{analysis::profile::backtrace_column_uid_t{0}, "SPE", "# Samples"}},
        {"the metric sample counter", analysis::report::metric_counter_token_t{analysis::profile::backtrace_column_uid_t{0}, 0}},
    };
    write_spe_capture(0);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback writes the token into the samples directory while the database is being
        // created, so the root opened afterwards already contains it. Each case writes the
        // database anew.
        write_report_db_with_directories(spe_report_dir(), {1}, [&](analysis::report::report_db_directory_t& samples) {
            analysis::report::write_metadata_token(samples, c.token);
        });
        auto root = open_report_root(spe_report_dir());
        // The assertion fires inside load, and its text must match the loader's condition word for
        // word.
        expect_assertion([&] { load(root); }, "contents->profile_metadata.get_columns().empty()");
    }
}

}
}
