// Event scripts through the queue, the sorted consumer, the task tracker and the database sink
// into a scratch database, read back with the test tree's reader and applications.xml.

#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/write/warnings_metadata_writer.hpp"
#include "core/assertion_failure.hpp"
#include "pass_two_db_fixture.hpp"
#include "test_support/file_contents.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using testing::pass_two_run_t;
using testing::values_of;

constexpr std::uint64_t all_threads = ~std::uint64_t{0};

/// applications.xml as tid -> (utid, pid of its process) of every thread listed.
std::map<std::int32_t, std::pair<std::uint64_t, std::int32_t>> threads_listed(const boost::filesystem::path& db)
{
    std::map<std::int32_t, std::pair<std::uint64_t, std::int32_t>> result;
    const auto model = analysis::db::read::read_applications_metadata(db);
    for (const auto& [upid, process] : model.get_processes()) {
        for (const auto& [utid, thread] : process.threads) {
            result[thread.tid] = {static_cast<std::uint64_t>(utid), process.pid};
        }
    }
    return result;
}

using scheduler_t = std::vector<std::pair<std::int64_t, test::db_scheduler_t>>;

TEST(vm_sorted_event_consumer_db, a_scheduling_script_writes_the_fixed_streams_and_the_threads_it_names)
{
    pass_two_run_t run;
    const task_id_t thread{100, true, 101};
    // Pushed out of order: the queue hands them on by time.
    run.queue().push(60, thread_exit_event_t<task_id_t>{thread});
    run.queue().push(10, thread_context_switch_event_t<task_id_t>{thread, 2, 1});
    run.queue().push(20, idle_event_t{200, true});
    run.queue().push(30, thread_fork_event_t<task_id_t>{thread, {100, true, 102}});
    run.queue().push(40, annotation_bookmark_event_t<task_id_t>{std::nullopt, 0xff00ff00u, "mark"});
    // A thread that only forked gets no exit record.
    run.queue().push(50, thread_exit_event_t<task_id_t>{{100, true, 102}});
    run.queue().push(60, idle_event_t{3, false});
    const auto reader = run.finish();

    // The thread is created before its process thread, so it has utid 1 and the process 2.
    EXPECT_EQ(values_of(reader.scheduler()),
              (scheduler_t{{10, test::db_context_switch_t{2, 1, 1}}, {60, test::db_thread_exit_t{1}}}));
    EXPECT_EQ(values_of(reader.idle()),
              (std::vector<std::pair<std::int64_t, test::db_idle_t>>{{20, {200, true}}, {60, {3, false}}}));
    const auto annotations = reader.annotations();
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0].value, (test::db_annotation_t{test::db_bookmark_t{all_threads, 0xff00ff00u, "mark"}}));
    // The all-ones utid of a bookmark without a task takes one byte after the tag.
    EXPECT_EQ(annotations[0].bytes.at(1), std::byte{0x7f});

    const auto threads = threads_listed(run.db.path());
    ASSERT_TRUE(threads.count(101)) << "the written thread is listed";
    EXPECT_EQ(threads.at(101), (std::pair<std::uint64_t, std::int32_t>{1, 100}));
}

TEST(vm_sorted_event_consumer_db, timeline_events_share_the_stream_pair_of_their_view_and_process)
{
    pass_two_run_t run;
    run.queue().push(5, cam_view_definition_event_t<task_id_t>{{100, true, 101}, 3, "v"});
    run.queue().push(1000, cam_job_event_t<task_id_t>{3, 21, 11, 500, 0, 0, task_id_t{100, true, 100}, "j", "", {}});
    run.queue().push(1200, cam_job_stop_event_t<task_id_t>{3, 21, std::nullopt});
    run.queue().flush_all();
    EXPECT_EQ(run.machine->sink.latest_event_time(), 1500) << "the job ends after the last event";
    const auto reader = run.finish();

    // Thread 101 has utid 1 and its process thread 2: the view of the thread and the job of the
    // process land in pair 1; the job stop without a task in pair 2.
    const auto definitions = reader.timeline_records(1, 0);
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0].time, -1);
    const std::vector<std::byte> view = {std::byte{0}, std::byte{3}, std::byte{2}, std::byte{1}, std::byte{'v'}};
    EXPECT_EQ(definitions[0].bytes, view);
    const auto jobs = reader.timeline_records(1, 1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].time, 1000);
    const auto stops = reader.timeline_records(2, 1);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].bytes, (std::vector<std::byte>{std::byte{4}, std::byte{21}}));
}

TEST(vm_sorted_event_consumer_db, a_thread_id_seen_long_enough_after_its_exit_is_a_new_thread)
{
    pass_two_run_t run;
    const task_id_t seven{7, true, 7};
    const task_id_t nine{9, true, 9};
    run.queue().push(-1, annotation_bookmark_event_t<task_id_t>{nine, 1, "before the start"});
    // An exit at a negative time leaves the thread dead for every time from 0 on.
    run.queue().push(-1, thread_exit_event_t<task_id_t>{nine});
    run.queue().push(0, thread_context_switch_event_t<task_id_t>{seven, 0, 0});
    run.queue().push(0, thread_context_switch_event_t<task_id_t>{nine, 1, 0});
    run.queue().push(1'000'000'000, thread_exit_event_t<task_id_t>{seven});
    run.queue().push(1'999'999'999, thread_context_switch_event_t<task_id_t>{seven, 0, 0});
    run.queue().push(2'000'000'000, thread_context_switch_event_t<task_id_t>{seven, 0, 0});
    const auto reader = run.finish();

    // utid 1 is thread 9 before the start, 2 thread 7, 3 the new thread 9, 4 the new thread 7.
    EXPECT_EQ(values_of(reader.scheduler()), (scheduler_t{
                                                 {-1, test::db_thread_exit_t{1}},
                                                 {0, test::db_context_switch_t{0, 2, 0}},
                                                 {0, test::db_context_switch_t{1, 3, 0}},
                                                 {1'000'000'000, test::db_thread_exit_t{2}},
                                                 {1'999'999'999, test::db_context_switch_t{0, 2, 0}},
                                                 {2'000'000'000, test::db_context_switch_t{0, 4, 0}},
                                             }));
}

/// A recording that cannot see every task names the hidden ones tid 0: their exits, execs and
/// forks leave the idle task alive, with its kernel mappings, and write no exit record for it.
TEST(vm_sorted_event_consumer_db, the_idle_task_outlives_exits_execs_and_forks_that_name_tid_0)
{
    pass_two_run_t run;
    const task_id_t idle{0, true, 0};
    run.queue().push(0, thread_mmap_event_t<task_id_t>{idle, 0, 0xffffffff81000000, 0x1000000, "[kernel.kallsyms]_text"});
    run.queue().push(10, thread_context_switch_event_t<task_id_t>{idle, 0, 0});
    run.queue().push(20, thread_exit_event_t<task_id_t>{idle});
    run.queue().push(30, thread_rename_event_t<task_id_t>{idle, "sh", true});
    run.queue().push(40, thread_fork_event_t<task_id_t>{idle, idle});
    run.queue().push(2'000'000'000, thread_context_switch_event_t<task_id_t>{idle, 1, 0});
    run.queue().flush_all();

    const thread_entry_t& entry = run.machine->tracker.idle_thread();
    EXPECT_FALSE(entry.exit_time);
    EXPECT_EQ(entry.display_name(), "<kernel>");
    ASSERT_EQ(entry.mappings.mappings().size(), 1u);
    EXPECT_EQ(entry.mappings.mappings()[0].record->id, executable_path_id_t::kernel);
    const auto reader = run.finish();
    EXPECT_EQ(values_of(reader.scheduler()), (scheduler_t{
                                                 {10, test::db_context_switch_t{0, 0, 0}},
                                                 {2'000'000'000, test::db_context_switch_t{1, 0, 0}},
                                             }));
}

TEST(vm_sorted_event_consumer_db, warnings_xml_lists_the_setup_warnings_then_each_capture_warning_once_in_first_seen_order)
{
    pass_two_run_t run;
    const task_id_t thread{3, true, 3};
    // A warning a channel handler adds while its frame is decoded comes before the queued ones.
    run.machine->sink.warnings().add(
        {"Protocol Error", analysis::warning_category_t::pellux_protocol, analysis::warning_severity_t::medium, "direct"});
    run.queue().push(20, warning_event_t<void>{"Incomplete Capture", "lost", 14, 2});
    run.queue().push(10, warning_event_t<std::optional<task_id_t>>{thread, "Invalid SPE data", "mismatch", 14, 2});
    run.queue().push(30, warning_event_t<std::optional<task_id_t>>{std::nullopt, "Incomplete Capture", "lost", 14, 2});
    run.queue().push(40, warning_event_t<void>{"Protocol Error", "direct", 6, 1});
    run.queue().push(50, warning_event_t<void>{"Incomplete Capture", "lost", 14, 0});
    run.queue().flush_all();
    analysis::db::write::write_warnings_metadata({{"Setup", "from the daemon"}}, run.machine->sink.warnings().entries(),
                                                 run.db.path());
    // Metadata files are written compact.
    EXPECT_EQ(test::contents_of(run.db.path() / "warnings.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
              "<warnings>"
              "<warning title=\"Setup\" category_id=\"pellux_setup\" severity=\"medium\">from the daemon</warning>"
              "<warning title=\"Protocol Error\" category_id=\"pellux_protocol\" severity=\"medium\">direct</warning>"
              "<warning title=\"Invalid SPE data\" category_id=\"corruption\" severity=\"high\">mismatch</warning>"
              "<warning title=\"Incomplete Capture\" category_id=\"corruption\" severity=\"high\">lost</warning>"
              "<warning title=\"Incomplete Capture\" category_id=\"corruption\" severity=\"low\">lost</warning>"
              "</warnings>");
}

TEST(vm_sorted_event_consumer_db, broken_thread_rules_end_pass_two_with_the_tracker_assertion)
{
    struct case_t {
        const char* name;
        std::function<void(db::host_pass_two_machine_t::queue_t&)> script;
        const char* message;
    };
    const std::vector<case_t> cases{
        {"a mapping for a thread without a process",
         [](auto& queue) { queue.push(5, thread_mmap_event_t<task_id_t>{{0, false, 50}, 0, 0x1000, 0x1000, "/bin/a"}); },
         "mmap without pid"},
        {"a fork whose child names no process",
         [](auto& queue) { queue.push(5, thread_fork_event_t<task_id_t>{std::nullopt, {0, false, 51}}); },
         "!!task_id.pid"},
    };
    for (const auto& c : cases) {
        pass_two_run_t run;
        c.script(run.queue());
        try {
            run.queue().flush_all();
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const assertion_failure_t& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
}

}
}
