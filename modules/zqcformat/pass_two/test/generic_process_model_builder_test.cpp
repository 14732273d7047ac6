/*
 * Checks how the threads known to the task tracker become a model of processes, and how that model
 * is written as applications.xml. The capture_t helper feeds the tracker with records, properties
 * and exits. The builder then groups the threads into processes and takes the process ids from the
 * same allocator that numbered the threads, so it has to run after the last thread is known.
 * Expected ids in the tests follow from the order in which tasks are first met.
 */
#include "zqcformat/pass_two/generic_process_model_builder.hpp"

#include "analysis/db/write/applications_metadata_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/pass_two/linux_maps_parser.hpp"
#include "zqcformat/pass_two/linux_task_state_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace corvane::zqcformat::capture::detail {
namespace {

using analysis::model::generic_process_model_t;
using pass_two::task_id_t;
using pass_two::thread_entry_t;

task_id_t task(std::uint32_t pid, std::uint32_t tid)
{
    return {pid, true, tid};
}

// The tracker is constructed from the pool, the set and the allocator, so these have to be
// declared before it.
struct capture_t {
    analysis::db::write::executable_path_pool_t pool;
    std::unordered_set<executable_path_id_t> referenced;
    pass_two::unique_thread_id_allocator_t allocator;
    pass_two::linux_maps_parser_t parser;
    pass_two::linux_task_state_tracker_t tracker{0, pool, referenced, allocator};
    test::scratch_directory_t db;

    /// A thread named by a record the database writes.
    thread_entry_t& write_record(std::int64_t t, const task_id_t& id)
    {
        thread_entry_t& entry = tracker.get_or_create_task(t, id);
        // This mark makes a thread visible: in the tests below, task 70 is known to the tracker
        // but never marked, and ends up hidden.
        entry.referenced = true;
        return entry;
    }

    void exit(std::int64_t t, const task_id_t& id)
    {
        // Creates the thread if it is not known yet, but does not mark it as referenced, so an
        // exit alone does not make it visible.
        thread_entry_t& entry = tracker.get_or_create_task(t, id);
        // The last seen time moves along with the exit, so the thread does not end later than it
        // was last seen.
        entry.advance_last_seen(t);
        entry.exit_time = t;
    }

    std::string applications_xml(const generic_process_model_t& model)
    {
        analysis::db::write::write_applications_metadata(model, db.path());
        return test::contents_of(db / "applications.xml");
    }
};

const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

TEST(generic_process_model_builder, a_capture_without_threads_lists_the_idle_process)
{
    capture_t c;
    const generic_process_model_t model = build_generic_process_model(c.tracker, c.allocator);
    // The kernel process has no thread to show: the idle thread is its root and lives in the idle process.
    ASSERT_EQ(model.get_processes().size(), 2u);
    EXPECT_TRUE(model.get_processes().at(unique_process_id_t(1)).threads.empty());
    EXPECT_EQ(model.get_processes().at(unique_process_id_t(1)).pid, -1);
    // The empty kernel process is in the model with uid 1 but is not written, so the document
    // begins with uid 2.
    EXPECT_EQ(c.applications_xml(model), declaration + R"(<applications version="1">)"
                                                       R"(<process uid="2" pid="0" vmUID="0" name="idle">)"
                                                       R"(<thread uid="0" tid="0" kernel="no" idle="yes" name="idle"/>)"
                                                       R"(</process></applications>)");
}

TEST(generic_process_model_builder, processes_follow_the_utids_of_their_process_threads)
{
    capture_t c;
    // Thread 101 is met before its process 100: utids 1 and 2.
    c.write_record(10, task(100, 101));
    // The process thread 100 came into being together with thread 101 at time 10, so the document
    // gives it start 10, not the 11 of this call.
    c.tracker.apply_thread_properties(11, std::nullopt, task(100, 100), "app", "/system/bin/app", "", c.parser);
    c.write_record(12, task(100, 100));
    c.tracker.apply_thread_properties(13, task(100, 100), task(50, 50), "", "", "", c.parser);  // utid 3
    c.write_record(14, task(50, 50));
    c.tracker.apply_thread_properties(15, std::nullopt, task(60, 60), "", "", "", c.parser);  // a kernel thread, utid 4
    // The name is set on the entry itself, after its properties were applied with an empty one.
    c.write_record(16, task(60, 60)).name = "kworker/0:1";
    c.tracker.get_or_create_task(17, task(70, 70));  // never written: hidden, its process left out
    // Thread and program names differ on purpose: the thread is written as renamed, its process as
    // daemon, after the last part of the path.
    c.tracker.apply_thread_properties(18, std::nullopt, task(80, 80), "renamed", "/system/bin/daemon", "", c.parser);
    c.write_record(19, task(80, 80));
    // No properties are applied to 90, so it stays an ordinary process without a name. Task 60,
    // whose properties came without parent and executable, is filed under the kernel instead.
    c.write_record(20, task(90, 90));  // no name, no executable
    // Thread 101 ends while its process thread goes on, so process 100 gets no end; 50 is its own
    // process thread, so its exit at 600 also ends the process.
    c.exit(500, task(100, 101));
    c.exit(600, task(50, 50));
    // Seven threads took the utids 1 to 7. The processes are numbered from 8 on: the kernel, idle,
    // then 100, 50, 70, 80 and 90 by the utid of their process thread, which leaves 15 as the next
    // id.
    ASSERT_EQ(c.allocator.next, 8u);

    const generic_process_model_t model = build_generic_process_model(c.tracker, c.allocator);
    EXPECT_EQ(c.allocator.next, 15u);
    const auto& processes = model.get_processes();
    ASSERT_EQ(processes.size(), 7u);
    const auto& kernel = processes.at(unique_process_id_t(8));
    EXPECT_EQ(kernel.name, "kernel");
    ASSERT_EQ(kernel.threads.size(), 1u);
    EXPECT_TRUE(kernel.threads.at(unique_thread_id_t(4)).kernel);
    // A hidden process still takes an id and stays in the model; the document just skips from uid
    // 11 to 13.
    const auto& hidden = processes.at(unique_process_id_t(12));
    EXPECT_EQ(hidden.pid, 70);
    EXPECT_TRUE(hidden.threads.at(unique_thread_id_t(5)).hidden);
    // Thread 101 has the lowest utid, but its process is found through the process thread, utid 2,
    // and so comes third with uid 10.
    EXPECT_EQ(model.get_utid_to_upid().at(unique_thread_id_t(1)), unique_process_id_t(10));

    // The forked child inherits its parent's name and program; a process is named after its program.
    EXPECT_EQ(c.applications_xml(model),
              declaration + R"(<applications version="1">)"
                            R"(<process uid="8" pid="-1" vmUID="0" start="15" name="kernel">)"
                            R"(<thread uid="4" tid="60" start="15" kernel="yes" idle="no" name="kworker/0:1"/></process>)"
                            R"(<process uid="9" pid="0" vmUID="0" name="idle">)"
                            R"(<thread uid="0" tid="0" kernel="no" idle="yes" name="idle"/></process>)"
                            R"(<process uid="10" pid="100" vmUID="0" start="10" name="app">)"
                            R"(<thread uid="1" tid="101" start="10" end="500" kernel="no" idle="no"/>)"
                            R"(<thread uid="2" tid="100" start="10" kernel="no" idle="no" name="app"/></process>)"
                            R"(<process uid="11" pid="50" vmUID="0" start="13" end="600" name="app">)"
                            R"(<thread uid="3" tid="50" start="13" end="600" kernel="no" idle="no" name="app"/></process>)"
                            R"(<process uid="13" pid="80" vmUID="0" start="18" name="daemon">)"
                            R"(<thread uid="6" tid="80" start="18" kernel="no" idle="no" name="renamed"/></process>)"
                            R"(<process uid="14" pid="90" vmUID="0" start="20">)"
                            R"(<thread uid="7" tid="90" start="20" kernel="no" idle="no"/></process>)"
                            R"(</applications>)");
}

TEST(generic_process_model_builder, a_process_the_kernel_took_over_keeps_its_threads_once)
{
    capture_t c;
    c.write_record(5, task(40, 41));  // utid 1, its process 40 utid 2
    // The process table shows no executable for 40: it becomes a kernel thread, its thread stays filed under it.
    c.tracker.apply_thread_properties(6, std::nullopt, task(40, 40), "zombie", "", "", c.parser);
    thread_entry_t& process = c.write_record(7, task(40, 40));
    // The entry of a kernel thread points to the idle thread as its process thread. Both
    // assertions pin down the tracker's state the builder starts from: 40 has moved to the kernel,
    // while 41 still points to 40.
    ASSERT_EQ(process.process_thread, &c.tracker.idle_thread());
    ASSERT_EQ(c.tracker.get_or_create_task(8, task(40, 41)).process_thread, &process);

    const generic_process_model_t model = build_generic_process_model(c.tracker, c.allocator);
    const auto& processes = model.get_processes();
    // With utids 1 and 2 taken, the kernel process gets 3, idle 4 and the remaining group of 40
    // gets 5.
    ASSERT_EQ(processes.size(), 3u);
    // Thread 40 belongs to the kernel process only; its own group keeps the thread 41, a kernel thread.
    const auto& kernel = processes.at(unique_process_id_t(3));
    ASSERT_EQ(kernel.threads.size(), 1u);
    EXPECT_EQ(kernel.threads.at(unique_thread_id_t(2)).name, "zombie");
    const auto& group = processes.at(unique_process_id_t(5));
    EXPECT_EQ(group.pid, 40);
    EXPECT_EQ(group.name, "zombie");
    ASSERT_EQ(group.threads.size(), 1u);
    EXPECT_TRUE(group.threads.at(unique_thread_id_t(1)).kernel);
    // Thread 40 could be found in two places, so its entry in the map has to name the kernel
    // process, 3, and not the group 5 that bears its pid.
    EXPECT_EQ(model.get_utid_to_upid().at(unique_thread_id_t(2)), unique_process_id_t(3));
}

}
}
