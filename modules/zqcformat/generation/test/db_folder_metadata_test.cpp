/*
 * Checks how a capture's metadata is saved into its database folder, using real files in a scratch
 * directory. The fixture owns the data that the metadata struct points to, so a test chooses only
 * the finish callback and the completed flag. The order under test is the database files, then the
 * callback, then state.xml and summary.txt. A state file therefore stands for a complete folder,
 * and a replay that stopped early or an exception on the way must leave none.
 */
#include "zqcformat/generation/db_folder_metadata.hpp"

#include "analysis/db/read/state_metadata_reader.hpp"
#include "core/codec_error.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/make_db_generation_result.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zqcformat::capture::detail {
namespace {

namespace fs = boost::filesystem;
using corvane::analysis::db::write::device_cpu_entry_t;

// What has to exist by the time the finish callback runs; state.xml and summary.txt are left out
// because they come after it. One test compares against this list element by element, another
// blocks its files one at a time.
const std::vector<std::string> metadata_files = {
    "devices.xml",  "counters.xml",        "executable_paths.xml", "applications.xml",
    "kernel-symbols.xml", "warnings.xml", "virtual-machines.xml",
};

/// A small capture's metadata: two CPUs of one cluster, one interned path, the idle thread.
class folder_fixture_t {
public:
    folder_fixture_t()
    {
        db_ = scratch_.make_directory("db");
        devices_[0][0] = device_cpu_entry_t{};
        devices_[0][1] = device_cpu_entry_t{};
        // The path is interned but its id is not added to referenced_, which stays empty.
        app_ = paths_.intern("/usr/bin/app");
        model_.add_process(unique_process_id_t(1), 0, 0, "[idle]");
        model_.add_thread(unique_process_id_t(1), unique_thread_id_t::idle, 0, false, true, false, "swapper",
                          corvane::analysis::model::generic_process_model_t::unknown_first_time,
                          corvane::analysis::model::generic_process_model_t::alive_at_end);

        // The pointers set from here on lead to this object's own members, so the fixture must
        // outlive each use of metadata, and a copy of it would still point into the original.
        metadata.db_folder = db_;
        metadata.cluster_names = &clusters_;
        metadata.devices = &devices_;
        metadata.paths = &paths_;
        metadata.referenced_paths = &referenced_;
        metadata.process_model = &model_;
        metadata.kernel_symbols = symbols_;
        metadata.setup_warnings = &setup_warnings_;
        metadata.capture_warnings = warnings_;
        // The third value is the stop time that the first test reads back from state.xml.
        metadata.timesync = {0, 0, 9'000'000, std::nullopt};
        metadata.application_mode_vms = &application_mode_;
        metadata.target_name = "example-board";
        metadata.attributes = &attributes_;
        metadata.metadata_entries = &entries_;
    }

    [[nodiscard]] bool has(const std::string& name) const { return fs::exists(db_ / name); }
    [[nodiscard]] const fs::path& db() const noexcept { return db_; }
    [[nodiscard]] corvane::analysis::capture_directory_t directory() const
    {
        // The root is the scratch folder itself, so that db_ is the "db" folder directly below it,
        // where the readers look.
        return corvane::analysis::capture_directory_t(scratch_.path());
    }

    // Filled in the constructor's body, when the members declared after it already exist.
    db_folder_metadata_t metadata;

private:
    test::scratch_directory_t scratch_;
    fs::path db_;
    std::map<std::uint32_t, std::string> clusters_ = {{0, "example-core"}};
    corvane::analysis::db::write::device_machines_t devices_;
    corvane::analysis::db::write::executable_path_pool_t paths_;
    corvane::executable_path_id_t app_{};
    std::unordered_set<corvane::executable_path_id_t> referenced_;
    corvane::analysis::model::generic_process_model_t model_;
    // The symbol entry below is built from a raw pointer and a length, here 5, so the characters
    // need storage that outlives it; static storage gives that.
    static constexpr std::string_view symbol_texts_ = "_text";
    std::vector<corvane::analysis::db::kernel_symbol_entry_t> symbols_ = {
        {symbol_texts_.data(), 0, symbol_texts_.size(), 0xffff800008000000, 'T'}};
    std::set<std::pair<std::string, std::string>> setup_warnings_ = {{"Counters", "one counter is missing"}};
    std::vector<corvane::analysis::warning_t> warnings_;
    std::set<std::uint64_t> application_mode_;
    corvane::analysis::machine_attributes_t attributes_;
    corvane::analysis::capture_metadata_entries_t entries_;
};

TEST(db_folder_metadata, a_completed_replay_gets_every_file_and_reads_back_as_the_generation_result)
{
    folder_fixture_t folder;
    std::vector<std::string> finished_with;
    write_db_folder_metadata(
        folder.metadata,
        [&] {
            // Files are looked up in list order, so the comparison after the call holds only if
            // all seven were there during the callback.
            for (const std::string& name : metadata_files) {
                if (folder.has(name)) {
                    finished_with.push_back(name);
                }
            }
            // state.xml follows the database files, never comes before them.
            EXPECT_FALSE(folder.has("state.xml"));
        },
        true);
    EXPECT_EQ(finished_with, metadata_files);
    EXPECT_TRUE(folder.has("state.xml"));
    EXPECT_TRUE(folder.has("summary.txt"));

    const auto state = corvane::analysis::db::read::read_state_metadata(folder.db());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->name, "example-board");
    EXPECT_EQ(state->stop_time, 9'000'000U);
    // Follows from the empty application_mode_ set of the fixture.
    EXPECT_FALSE(state->application_mode);

    const auto result = analysis::detail::make_db_generation_result(folder.directory(), *state, {}, {}, {}, true);
    EXPECT_EQ(result->metadata.state.stop_time, 9'000'000U);
    ASSERT_NE(result->metadata.kernel_symbols.find_exact(0, 0xffff800008000000), nullptr);
    EXPECT_EQ(result->metadata.kernel_symbols.find_exact(0, 0xffff800008000000)->name(), "_text");
    EXPECT_EQ(result->metadata.virtual_machines.size(), 1U);
    EXPECT_TRUE(result->regenerate_reports);
}

TEST(db_folder_metadata, a_replay_that_stopped_early_leaves_no_state_and_no_summary)
{
    folder_fixture_t folder;
    bool finished = false;
    // The callback runs for an unfinished replay as well; the flag holds back only state.xml and
    // summary.txt.
    write_db_folder_metadata(folder.metadata, [&] { finished = true; }, false);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(folder.has("virtual-machines.xml"));
    EXPECT_FALSE(folder.has("state.xml"));
    EXPECT_FALSE(folder.has("summary.txt"));
}

TEST(db_folder_metadata, a_file_that_cannot_be_written_leaves_no_state)
{
    for (const std::string& name : metadata_files) {
        // A new fixture for each name, so that exactly one file is blocked in each round.
        folder_fixture_t folder;
        // A folder in the file's place makes its save fail.
        fs::create_directory(folder.db() / name);
        bool finished = false;
        EXPECT_THROW(write_db_folder_metadata(folder.metadata, [&] { finished = true; }, true), codec_exception_t)
            << name;
        // The exception leaves before the callback is reached, even when the blocked file is the
        // last one in the list.
        EXPECT_FALSE(finished) << name;
        EXPECT_FALSE(folder.has("state.xml")) << name;
    }

    // Here the files can be saved and the callback itself throws, which must also stop the state
    // and the summary from being written.
    folder_fixture_t unfinished;
    EXPECT_THROW(write_db_folder_metadata(
                     unfinished.metadata, [] { throw codec_exception_t(codec_error_t::could_not_write_metadata); },
                     true),
                 codec_exception_t);
    EXPECT_FALSE(unfinished.has("state.xml"));
    EXPECT_FALSE(unfinished.has("summary.txt"));
}

}
}
