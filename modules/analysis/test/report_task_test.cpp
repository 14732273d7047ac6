/*
 * Runs the backtrace and SPE report tasks on small written captures and checks when a report
 * database is reused, rebuilt or removed. A run's path is read from its recorded progress: a
 * rebuild reports its streams and a finished step, while a reuse reports only "finished". Files
 * are dated back between runs so that a rewrite shows in their times. Tests steer later runs
 * through fixture members such as the regenerate flag, the jitdump file set, the cancellation flag
 * and the database opened ahead, so these must be set before the run they are meant for.
 */
#include "report_task_fixture.hpp"

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/report/report_contents.hpp"
#include "test_support/thread_per_task_executor.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

using strings_t = std::vector<std::string>;

/// What a rebuild of a capture with two machine streams reports.
const strings_t rebuilt_two_streams = {"progress active 0/2", "progress active 1/2", "step finished active", "finished"};

// Goes through contents without checking it, so callers first assert that the task returned a
// report.
std::set<std::uint64_t> machine_keys(const analysis::report::backtrace_report_t& report)
{
    return report.contents->samples_directory.machine_keys;
}

/// Every file of the report folder with its modification time.
std::map<std::string, std::time_t> file_times(const fs::path& folder)
{
    // Times are whole seconds, so two writes within one second look the same; comparisons depend
    // on date_back having run first. Keys are relative paths, which keeps files in subfolders such
    // as jitdump apart.
    std::map<std::string, std::time_t> times;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (fs::is_regular_file(entry.path())) {
            times[fs::relative(entry.path(), folder).string()] = fs::last_write_time(entry.path());
        }
    }
    return times;
}

/// Dates every file of the folder back, so that a rewrite shows.
void date_back(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (fs::is_regular_file(entry.path())) {
            // The rebuild test compares against this same number to find files that were not
            // written again, so the two must change together.
            fs::last_write_time(entry.path(), 1000000000);
        }
    }
}

// GoogleTest builds a new fixture object for each test, so the capture, the flags and the kept
// results start afresh, while runs within one test share them.
class report_task : public report_task_fixture {};

TEST_F(report_task, a_rebuilt_report_is_reused_unchanged_by_the_next_run)
{
    write_capture(2);
    const auto first = run_task();
    ASSERT_NE(first->report, nullptr);
    ASSERT_FALSE(first->report->empty());
    // The done count ends at 1/2: a report comes as a stream begins, and the finished step stands
    // for the last one.
    EXPECT_EQ(first->progress.events, rebuilt_two_streams);
    // Streams are mapped in machine order, each into a machine directory of one samples directory.
    EXPECT_EQ(machine_keys(*first->report), (std::set<std::uint64_t>{0, 1}));
    EXPECT_EQ(first->report->get_column(0).title, "Periodic Samples");
    // Only the finished database is left; no build folder stays beside it.
    EXPECT_EQ(report_new_entries(), (std::set<std::string>{"samples"}));
    EXPECT_TRUE(fs::is_regular_file(report_dir() / "index.db"));
    EXPECT_FALSE(fs::is_empty(report_dir() / "data.db"));
    EXPECT_FALSE(fs::exists(report_dir() / "jitdump"));

    // The order matters: the files are dated back after the first run has written them and before
    // their times are noted, so a rewrite by the second run would differ from the noted times.
    date_back(report_dir());
    const auto before = file_times(report_dir());
    const auto second = run_task();
    ASSERT_NE(second->report, nullptr);
    ASSERT_FALSE(second->report->empty());
    EXPECT_EQ(second->progress.events, strings_t{"finished"});
    // A reused database does no timed work, so the elapsed time handed to the consumer is exactly
    // 0.
    EXPECT_EQ(second->progress.finished_ns, std::vector<std::uint64_t>{0});
    EXPECT_EQ(machine_keys(*second->report), (std::set<std::uint64_t>{0, 1}));
    EXPECT_EQ(second->report->get_column_count(), first->report->get_column_count());
    EXPECT_EQ(file_times(report_dir()), before);
}

TEST_F(report_task, a_database_opened_ahead_is_taken_once_and_only_from_a_real_folder_that_would_be_opened)
{
    write_capture(2);
    const auto first = run_task();
    ASSERT_NE(first->report, nullptr);
    // This copy serves twice: as the target of the link, and as a valid database in a folder that
    // was not the one opened ahead.
    const fs::path copy = capture_.capture_root() / "elsewhere";
    fs::create_directories(copy);
    fs::copy_file(report_dir() / "index.db", copy / "index.db");
    fs::copy_file(report_dir() / "data.db", copy / "data.db");
    const fs::path through_link = capture_.capture_root() / "link" / "samples";
    fs::create_directories(through_link.parent_path());
    fs::create_directory_symlink(copy, through_link);
    fs::create_directories(capture_.capture_root() / "empty");
    // The temporary stream creates the file and closes it at once, leaving it with no bytes.
    std::ofstream((capture_.capture_root() / "empty" / "index.db").string());
    std::ofstream((capture_.capture_root() / "empty" / "data.db").string());

    struct case_t {
        const char* name;
        fs::path folder;
        std::size_t concurrency;
        bool opened;
    };
    // Only the first case may open anything. Each of the others changes one condition: a single
    // worker, a path that is a symbolic link, or files of zero length.
    const case_t cases[] = {
        {"the report's folder", report_dir(), 4, true},
        {"one worker", report_dir(), 1, false},
        {"a folder through a link", through_link, 4, false},
        {"a database without records", capture_.capture_root() / "empty", 4, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        thread_per_task_executor_t executor(c.concurrency);
        analysis::report::report_db_prefetch_t prefetch(c.folder, executor);
        // Asking for another folder gives nothing and must not use up the opened database, since
        // the next call still has to get it.
        EXPECT_EQ(prefetch.take(copy), nullptr);
        const std::unique_ptr<analysis::report::report_db_root_t> root = prefetch.take(c.folder);
        EXPECT_EQ(root != nullptr, c.opened);
        if (root != nullptr) {
            // The opened root must hold the same directories as a fresh decode of index.db, which
            // shows that it was read from the requested folder.
            EXPECT_EQ(root->directory_map(),
                      corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(c.folder / "index.db"))
                          .directories);
        }
        // The first matching take hands over ownership, so a second one finds nothing, whether or
        // not the database had been opened.
        EXPECT_EQ(prefetch.take(c.folder), nullptr);
    }

    // The task takes what was opened ahead, and loads the report it would have opened.
    thread_per_task_executor_t executor(4);
    // The fixture passes this pointer on in each generation result it makes, so the next run_task
    // sees it.
    report_db_prefetch_ = std::make_shared<analysis::report::report_db_prefetch_t>(report_dir(), executor);
    const auto second = run_task();
    ASSERT_NE(second->report, nullptr);
    EXPECT_EQ(second->progress.events, strings_t{"finished"});
    EXPECT_EQ(machine_keys(*second->report), machine_keys(*first->report));
    // The progress of the run cannot tell a database opened ahead from one opened by the task, as
    // both report only "finished". That nothing is left to take shows which one was used.
    EXPECT_EQ(report_db_prefetch_->take(report_dir()), nullptr);
}

/// Runs each task as it is dispatched while claiming workers: what it opens is open once
/// dispatch returns.
class inline_executor_t final : public executor_interface_t {
public:
    void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) override
    {
        run_executor_task(predicate, std::move(task));
    }
    // Must be more than one: with a concurrency of 1 nothing is opened ahead, as the "one worker"
    // case above shows, and the test using this executor would have no open database to release.
    std::size_t concurrency() const noexcept override { return 4; }
};

/// The lines of the process's memory map that show a removed file of the folder still mapped.
strings_t removed_files_mapped(const fs::path& folder)
{
    std::ifstream maps("/proc/self/maps");
    strings_t found;
    for (std::string line; std::getline(maps, line);) {
        // Linux appends " (deleted)" to the path of a mapped file that has been unlinked. The
        // slash after the folder keeps out siblings whose names merely start the same, such as
        // "samples-old" beside "samples".
        if (line.find(folder.string() + "/") != std::string::npos && line.ends_with(" (deleted)")) {
            found.push_back(line);
        }
    }
    return found;
}

TEST_F(report_task, a_rebuilt_report_lets_go_of_its_database_opened_ahead_before_the_folder_goes)
{
    write_capture(2);
    // The returned run is a temporary that ends with this statement, so the first report cannot be
    // what keeps the old files mapped later on.
    ASSERT_NE(run_task()->report, nullptr);
    inline_executor_t executor;
    // The inline executor finishes the opening before the constructor returns, so the old files
    // are already open when the rebuild starts and the result does not depend on thread timing.
    report_db_prefetch_ = std::make_shared<analysis::report::report_db_prefetch_t>(report_dir(), executor);
    regenerate_reports_ = true;
    const auto rebuilt = run_task();
    ASSERT_NE(rebuilt->report, nullptr);
    EXPECT_EQ(rebuilt->progress.events, rebuilt_two_streams);
    // Nothing of the folder the rebuild replaced is still held open.
    EXPECT_EQ(removed_files_mapped(report_dir()), strings_t {});
    EXPECT_EQ(report_db_prefetch_->take(report_dir()), nullptr);
}

TEST_F(report_task, forced_and_unusable_databases_are_rebuilt)
{
    struct case_t {
        const char* name;
        analysis::analysis_options_t options;
        bool regenerate_reports = false;
        std::function<void(const fs::path&)> damage;
    };
    analysis::analysis_options_t clean;
    clean.clean = true;
    analysis::analysis_options_t clean_report;
    clean_report.clean_report = true;
    const std::vector<case_t> cases = {
        {"--clean", clean, false, {}},
        {"clean report", clean_report, false, {}},
        {"capture database generated again", {}, true, {}},
        {"no index.db", {}, false, [](const fs::path& d) { fs::remove(d / "index.db"); }},
        {"empty data.db", {}, false, [](const fs::path& d) { std::ofstream((d / "data.db").string(), std::ios::trunc); }},
        {"index.db without its header", {}, false,
         [](const fs::path& d) { std::ofstream((d / "index.db").string(), std::ios::trunc) << std::string(64, 'x'); }},
        {"a folder named data.db", {}, false,
         [](const fs::path& d) {
             // The file has to go before a folder can take its name. The inner folder makes it
             // non-empty, so removing data.db as a single entry would fail and the rebuild has to
             // delete recursively.
             fs::remove(d / "data.db");
             fs::create_directories(d / "data.db" / "inner");
         }},
        {"a file in the folder's place", {}, false,
         [](const fs::path& d) {
             fs::remove_all(d);
             std::ofstream(d.string()) << "not a folder";
         }},
    };
    write_capture(2);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a usable database, so a rebuild in the second run comes from this
        // case's option or damage alone.
        ASSERT_NE(run_task()->report, nullptr);
        // Has to come before the damage: the last case puts a plain file in the folder's place,
        // which a directory iterator cannot walk.
        date_back(report_dir());
        if (c.damage) {
            c.damage(report_dir());
        }
        regenerate_reports_ = c.regenerate_reports;
        const auto run = run_task(c.options);
        // Cleared at once, so that the next case's first run is not forced to rebuild as well.
        regenerate_reports_ = false;
        ASSERT_NE(run->report, nullptr);
        ASSERT_FALSE(run->report->empty());
        EXPECT_EQ(run->progress.events, rebuilt_two_streams);
        EXPECT_EQ(machine_keys(*run->report), (std::set<std::uint64_t>{0, 1}));
        // A file still carrying the old date would be a leftover of the previous database, so each
        // one found must have been written by the rebuild.
        for (const auto& [file, time] : file_times(report_dir())) {
            EXPECT_NE(time, 1000000000) << file;
        }
        EXPECT_EQ(report_new_entries(), (std::set<std::string>{"samples"}));
    }
}

TEST_F(report_task, jitdump_files_added_or_changed_make_the_report_rebuilt)
{
    write_capture(2);
    ASSERT_NE(run_task()->report, nullptr);

    const fs::path jitdump = scratch_.write("capture/jitdumps/jit-100.dump", "first contents");
    jitdump_files_ = {jitdump.string()};
    // The stored report was built without jitdump files, so naming one is enough to make it unfit,
    // though the capture itself has not changed.
    const auto added = run_task();
    ASSERT_NE(added->report, nullptr);
    EXPECT_EQ(added->progress.events, rebuilt_two_streams);
    // The jitted-code metadata is written with the database even when no sample hit jitted code.
    EXPECT_TRUE(fs::is_regular_file(report_dir() / "jitdump" / "functions.bin"));

    const auto unchanged = run_task();
    ASSERT_NE(unchanged->report, nullptr);
    EXPECT_EQ(unchanged->progress.events, strings_t{"finished"});

    // Both texts are 14 bytes long and the path is the same, so the change cannot be noticed from
    // the file's name or size.
    scratch_.write("capture/jitdumps/jit-100.dump", "other contents");
    const auto changed = run_task();
    ASSERT_NE(changed->report, nullptr);
    EXPECT_EQ(changed->progress.events, rebuilt_two_streams);

    // Jitdump files gone: the stored metadata no longer fits either.
    jitdump_files_.clear();
    const auto removed = run_task();
    ASSERT_NE(removed->report, nullptr);
    EXPECT_EQ(removed->progress.events, rebuilt_two_streams);
    EXPECT_FALSE(fs::exists(report_dir() / "jitdump"));
}

TEST_F(report_task, cancellation_during_the_third_of_five_streams_leaves_no_database_to_reuse)
{
    write_capture(5);
    ASSERT_NE(run_task()->report, nullptr);
    analysis::analysis_options_t clean;
    // Without this the valid database just built would be reused, no stream would be mapped and
    // the hook would never fire.
    clean.clean = true;
    const auto cancelled = run_task(clean, [this](recorded_progress_t& progress) {
        // The hook runs inside the progress call, so the flag is raised at "2/5", with two streams
        // done and the third under way.
        progress.on_progress_hook = [this](std::uint64_t done) {
            if (done == 2) {
                cancelled_->cancel();
            }
        };
    });
    EXPECT_EQ(cancelled->report, nullptr);
    // The monitor closes the open step and the run.
    EXPECT_EQ(cancelled->progress.events, (strings_t{"progress active 0/5", "progress active 1/5", "progress active 2/5",
                                                     "step finished active", "finished"}));
    // Neither the old database nor the partial one is left.
    EXPECT_EQ(report_new_entries(), std::set<std::string>{});

    // The next run builds the database from the start.
    reset_cancellation();
    const auto next = run_task();
    ASSERT_NE(next->report, nullptr);
    EXPECT_EQ(machine_keys(*next->report), (std::set<std::uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(next->progress.events.back(), "finished");
    // Five progress lines, 0/5 to 4/5, then the finished step and the finished run make seven.
    EXPECT_EQ(next->progress.events.size(), 7u);
}

TEST_F(report_task, a_load_stopped_by_cancellation_returns_no_report_and_keeps_the_folder)
{
    write_capture(2);
    ASSERT_NE(run_task()->report, nullptr);
    date_back(report_dir());
    const auto before = file_times(report_dir());
    // Raised before the run starts, so the task stops while loading a usable database. No rebuild
    // has begun, so the folder must survive, unlike in the test above, and not even "finished" is
    // reported.
    cancelled_->cancel();
    const auto run = run_task();
    EXPECT_EQ(run->report, nullptr);
    EXPECT_EQ(run->progress.events, strings_t{});
    EXPECT_EQ(file_times(report_dir()), before);
}

TEST_F(report_task, a_failed_rebuild_leaves_neither_the_old_nor_the_partial_database)
{
    write_capture(2);
    ASSERT_NE(run_task()->report, nullptr);
    // A frame naming an executable path the capture does not list fails the mapping.
    capture_sample_t sample;
    // Thread 2 is the one write_capture gave machine 1, since a thread's uid is the machine plus
    // one; only the 999 in the chain is invalid.
    sample.machine = 1;
    sample.time = 500;
    sample.utid = 2;
    sample.chain = {{0x10, 999}};
    capture_.sample(sample);
    capture_.write();
    // Needed to reach the mapping at all: the database from the first run is still usable and
    // would otherwise be loaded.
    regenerate_reports_ = true;
    EXPECT_THROW(run_task(), std::exception);
    EXPECT_EQ(report_new_entries(), std::set<std::string>{});
}

TEST_F(report_task, a_capture_without_backtrace_samples_gets_an_empty_report_and_database)
{
    // With zero machines the loop adds nothing, but the capture's files are still written, so the
    // task has metadata to read.
    write_capture(0);
    {
        // A capture database whose root holds another kind of stream only.
        const auto root = analysis::db::write::create_capture_db_root(capture_.db_folder());
        // The root is closed before the task opens the same folder for reading.
        root->get_or_create_directory(analysis::db::db_root_type_key_t::idle);
        root->close();
    }
    // The run without jitdump files goes first, so the second one also shows that an existing
    // empty report gains the jitdump metadata once files are named.
    for (const bool with_jitdump : {false, true}) {
        SCOPED_TRACE(with_jitdump);
        if (with_jitdump) {
            jitdump_files_ = {scratch_.write("capture/jitdumps/jit-7.dump", "code").string()};
        }
        const auto run = run_task();
        ASSERT_NE(run->report, nullptr);
        EXPECT_TRUE(run->report->empty());
        EXPECT_EQ(run->progress.events, strings_t{});
        EXPECT_EQ(fs::file_size(report_dir() / "index.db"), 24u);
        EXPECT_EQ(fs::file_size(report_dir() / "data.db"), 0u);
        EXPECT_EQ(fs::is_regular_file(report_dir() / "jitdump" / "functions.bin"), with_jitdump);
    }
}

class spe_report_task : public report_task_fixture {};

TEST_F(spe_report_task, a_rebuilt_spe_report_is_reused_unchanged_by_the_next_run)
{
    write_spe_capture(2);
    const auto first = run_spe_task();
    ASSERT_NE(first->report, nullptr);
    ASSERT_FALSE(first->report->empty());
    // The SPE task reports the same step name and counts as the backtrace task, so one expected
    // list serves both.
    EXPECT_EQ(first->progress.events, rebuilt_two_streams);
    EXPECT_EQ(first->report->contents->samples_directory.machine_keys, (std::set<std::uint64_t>{0, 1}));
    EXPECT_EQ(report_new_entries(), (std::set<std::string>{"spe"}));
    EXPECT_FALSE(fs::is_empty(spe_report_dir() / "data.db"));

    date_back(spe_report_dir());
    const auto before = file_times(spe_report_dir());
    const auto second = run_spe_task();
    ASSERT_NE(second->report, nullptr);
    ASSERT_FALSE(second->report->empty());
    EXPECT_EQ(second->progress.events, strings_t{"finished"});
    EXPECT_EQ(second->report->get_column_count(), first->report->get_column_count());
    EXPECT_EQ(file_times(spe_report_dir()), before);

    // The backtrace report of the same capture keeps to its own folder.
    const auto backtraces = run_task();
    ASSERT_NE(backtraces->report, nullptr);
    EXPECT_TRUE(backtraces->report->empty());
    EXPECT_EQ(report_new_entries(), (std::set<std::string>{"samples", "spe"}));
}

TEST_F(spe_report_task, a_capture_without_spe_records_gets_an_empty_spe_report)
{
    struct case_t {
        const char* name;
        /// Whether the capture database has the SPE directory with a stream of no record, as
        /// pass two leaves it for every capture.
        bool empty_stream;
        bool with_jitdump;
    };
    // The order matters: the cases share one capture writer, and nothing here takes a stream out
    // again, so those without an SPE stream come first.
    const std::vector<case_t> cases{
        {"no SPE directory", false, false},
        {"no SPE directory, jitdump files", false, true},
        {"an SPE stream without records", true, false},
        {"an SPE stream without records, jitdump files", true, true},
    };
    // The capture does hold backtrace samples, so an empty SPE report cannot be put down to an
    // empty capture.
    write_capture(1);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.empty_stream) {
            capture_.spe_stream(0);
            capture_.write();
        }
        // Cleared for each case, or the file named by the second case would carry over into the
        // third.
        jitdump_files_.clear();
        if (c.with_jitdump) {
            jitdump_files_ = {scratch_.write("capture/jitdumps/jit-7.dump", "code").string()};
        }
        const auto run = run_spe_task();
        ASSERT_NE(run->report, nullptr);
        EXPECT_TRUE(run->report->empty());
        EXPECT_EQ(run->report->get_column_count(), 0u);
        EXPECT_EQ(fs::file_size(spe_report_dir() / "data.db"), 0u);
        if (!c.empty_stream) {
            // No samples directory, no metadata and no progress.
            EXPECT_EQ(fs::file_size(spe_report_dir() / "index.db"), 24u);
            EXPECT_EQ(run->progress.events, strings_t{});
        }
        // Jitdump metadata follows the files named for the run, not the samples: it is there even
        // with no record, and gone when a later case names none.
        EXPECT_EQ(fs::is_regular_file(spe_report_dir() / "jitdump" / "functions.bin"), c.with_jitdump);
    }
}

TEST_F(spe_report_task, cancellation_while_mapping_spe_samples_leaves_no_database)
{
    write_spe_capture(3);
    // No report exists yet, so default options already lead to a build, and the flag is raised
    // with one of three streams done.
    const auto cancelled = run_spe_task({}, [this](recorded_progress_t& progress) {
        progress.on_progress_hook = [this](std::uint64_t done) {
            if (done == 1) {
                cancelled_->cancel();
            }
        };
    });
    EXPECT_EQ(cancelled->report, nullptr);
    // The helper gives an empty set both for a missing report-new folder and for one without
    // entries, so either outcome passes.
    EXPECT_EQ(report_new_entries(), std::set<std::string>{});
}

}
}
