/*
 * Builds a report database through the task fixture, reopens its root and loads a report from it,
 * which ends in a full report, an empty one or none. Ownership of the root runs through the cases:
 * a full report takes over the unique pointer, while the other two outcomes leave it with the
 * caller. The database has to be written before its root is opened. A separate case builds an
 * image map from jitted symbol metadata, with and without cancellation.
 */
#include "report_task_fixture.hpp"
#include "expect_assertion.hpp"

#include "analysis/images/image_map.hpp"
#include "analysis/images/jitted_symbol_record.hpp"
#include "analysis/report/load_backtrace_report.hpp"
#include "analysis/report/write_jitdump_metadata.hpp"
#include "analysis/report/report_db_root.hpp"
#include "analysis/report/report_db_write_root.hpp"

#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

class load_backtrace_report : public report_task_fixture {
protected:
    // The generation result is stored in results_ before the call because a full report keeps a
    // pointer to that result's metadata. The entry therefore has to outlive the report.
    std::unique_ptr<analysis::report::backtrace_report_t> load(std::unique_ptr<analysis::report::report_db_root_t>& root)
    {
        results_.push_back(generation_result());
        return analysis::report::load_backtrace_report(*results_.back(), image_map_, root, *cancelled_);
    }
};

TEST_F(load_backtrace_report, a_fitting_database_becomes_a_report_that_owns_the_root)
{
    write_capture(2);
    ASSERT_NE(run_task()->report, nullptr);
    auto root = open_report_root(report_dir());
    // Taken before the load, which empties root on success. The address then shows that the very
    // same object moved into the report.
    const auto* const opened = root.get();
    const auto report = load(root);
    ASSERT_NE(report, nullptr);
    ASSERT_FALSE(report->empty());
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(report->contents->report_root.get(), opened);
    EXPECT_EQ(report->contents->samples_directory.root, opened);
    EXPECT_EQ(report->contents->samples_directory.machine_keys, (std::set<std::uint64_t>{0, 1}));
    EXPECT_EQ(report->contents->metadata_model, &results_.back()->metadata);
    EXPECT_NE(report->contents->image_map, nullptr);
    EXPECT_EQ(report->get_profile_metadata().get_columns().size(), 1u);
}

TEST_F(load_backtrace_report, databases_that_do_not_fit_give_no_report_and_leave_the_root)
{
    struct case_t {
        const char* name;
        std::function<void()> change;
    };
    // Each change is applied between building the database and loading it. The first case builds
    // without jitdump files, so a single added file is enough for a mismatch.
    const std::vector<case_t> cases = {
        {"jitdump files added",
         [this] { jitdump_files_ = {scratch_.write("capture/jitdumps/jit-1.dump", "added").string()}; }},
        {"cancelled before the first token", [this] { cancelled_->cancel(); }},
    };
    write_capture(2);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's state, so it is reset before each build. Otherwise the
        // file list or the cancellation of one case would carry over into the next one.
        jitdump_files_.clear();
        reset_cancellation();
        ASSERT_NE(run_task()->report, nullptr);
        c.change();
        auto root = open_report_root(report_dir());
        EXPECT_EQ(load(root), nullptr);
        EXPECT_NE(root, nullptr);
    }

    // Built with a jitdump file whose contents then change.
    reset_cancellation();
    jitdump_files_ = {scratch_.write("capture/jitdumps/jit-1.dump", "first").string()};
    ASSERT_NE(run_task()->report, nullptr);
    auto root = open_report_root(report_dir());
    // The unchanged file still loads, which ties the failure below to the rewritten contents. The
    // temporary report takes the root and dies with this statement, so root has to be opened again
    // before the second load.
    ASSERT_NE(load(root), nullptr);
    scratch_.write("capture/jitdumps/jit-1.dump", "second");
    root = open_report_root(report_dir());
    EXPECT_EQ(load(root), nullptr);
    EXPECT_NE(root, nullptr);
}

TEST_F(load_backtrace_report, a_database_without_samples_directory_gives_an_empty_report_and_leaves_the_root)
{
    write_capture(0);
    write_report_db_with_directories(report_dir(), {7});
    auto root = open_report_root(report_dir());
    const auto report = load(root);
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->empty());
    EXPECT_NE(root, nullptr);

    // Without any directory the root directory itself is missing.
    write_report_db_with_directories(report_dir(), {});
    root = open_report_root(report_dir());
    // The expected text is the asserted condition itself, so rewording that condition in the
    // loader means changing it here too.
    expect_assertion([&] { load(root); }, "parents_it != map.end()");
}

TEST(report_image_map, a_jitted_code_load_stopped_by_cancellation_gives_no_image_map)
{
    const scratch_directory_t scratch;
    const std::array<std::byte, 4> code{};
    analysis::images::jitted_symbol_record_t record;
    record.symbol_uid = 1;
    record.code_addr = 0x1000;
    record.pid = 1;
    record.elf_mach = 62;
    record.name = "jitted";
    record.code = code;
    analysis::images::image_metadata_header_t header;
    // The same hash, 77, appears in the image entry below, so the metadata on disk and the entry
    // agree.
    header.image_hash = 77;
    const fs::path folder = scratch / "jitdump";
    analysis::report::write_jitdump_metadata(folder, scratch / "jitdumps", std::span(&record, 1), header);

    const analysis::images::report_image_entries_t entries = {
        {analysis::images::image_instance_uid_t::jitdump, {"<jitted-code>", "", 77}}};
    const auto const_map = std::make_shared<const analysis::images::const_image_map_t>();
    // The run without cancellation shows that these inputs do yield a map, so the null in the
    // second run can only come from the cancelled predicate.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        cancellation_predicate_t cancelled;
        if (cancel) {
            cancelled.cancel();
        }
        const auto map = analysis::images::build_image_map(const_map, entries, {folder, "<jitted-code>", ""}, cancelled);
        EXPECT_EQ(map == nullptr, cancel);
    }
}

}
}
