/*
 * Checks how the tracker builds and maintains thread entries from process tables, forks, renames,
 * mappings and exits. An entry is found by thread id while it is alive and by its unique id
 * afterwards, and it links to a process entry that holds the executable and the mappings. Kernel
 * threads link to the idle thread instead, and later events can move a task into or out of that
 * group. Timestamps must not run backwards for an entry, so the tests feed events in time order,
 * except where they provoke the assertion.
 */
#include "zqcformat/pass_two/linux_task_state_tracker.hpp"

#include "test_support/assertion_text.hpp"
#include "zqcformat/pass_two/linux_maps_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using analysis::db::executable_path_t;
using analysis::db::write::executable_path_pool_t;
using test::assertion_text;

task_id_t task(std::uint32_t pid, std::uint32_t tid)
{
    return {pid, true, tid};
}

// The pid value of 0 is a filler here; the false flag is what marks the process as unknown.
task_id_t thread_only(std::uint32_t tid)
{
    return {0, false, tid};
}

std::uint64_t utid_of(const thread_entry_t& entry)
{
    return static_cast<std::uint64_t>(entry.utid);
}

/// (page offset, address, length, path) of a process's mappings.
using mapping_row_t = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string>;

// Copies the paths into strings so that rows compare by text and not by which pool record they
// point to.
std::vector<mapping_row_t> mappings_of(const thread_entry_t& process)
{
    std::vector<mapping_row_t> rows;
    for (const auto& m : process.mappings.mappings()) {
        rows.emplace_back(m.page_offset, m.address, m.length, std::string(m.record->path));
    }
    return rows;
}

// The pool, the set of referenced paths and the allocator are passed into the tracker's
// constructor, so they must stay declared before it: members are constructed in declaration order.
// The 7 is the virtual machine id that shows up in the entries.
struct tracker_fixture_t {
    executable_path_pool_t pool;
    std::unordered_set<executable_path_id_t> referenced;
    unique_thread_id_allocator_t allocator;
    linux_maps_parser_t parser;
    linux_task_state_tracker_t tracker{7, pool, referenced, allocator};

    /// A process with an executable, as a properties event of the capture's process table gives it.
    thread_entry_t& process(std::int64_t t, std::uint32_t pid, const std::string& name, const std::string& path)
    {
        tracker.apply_thread_properties(t, std::nullopt, task(pid, pid), name, path, "", parser);
        return tracker.get_or_create_task(t, task(pid, pid));
    }

    /// What the sorted consumer does with a thread exit.
    void exit(std::int64_t t, const task_id_t& id)
    {
        // The lookup comes first because it may create a new entry for an id whose old thread is
        // dead. The exit then belongs to the entry that is live at that time.
        thread_entry_t& entry = tracker.get_or_create_task(t, id);
        entry.advance_last_seen(t);
        entry.exit_time = t;
    }
};

TEST(linux_task_state_tracker, starts_with_the_idle_thread_as_its_own_process)
{
    tracker_fixture_t f;
    thread_entry_t& idle = f.tracker.idle_thread();
    EXPECT_EQ(idle.utid, unique_thread_id_t::idle);
    EXPECT_EQ(idle.tid, 0u);
    EXPECT_TRUE(idle.is_process_thread());
    EXPECT_TRUE(idle.is_kernel());
    EXPECT_EQ(idle.first_seen, -1);
    EXPECT_EQ(idle.vm_uid, 7u);
    EXPECT_EQ(idle.display_name(), "<kernel>");
    // tid 0 is the idle thread whatever the pid, and takes no utid.
    EXPECT_EQ(&f.tracker.get_or_create_task(5, 42, true, 0), &idle);
    EXPECT_EQ(&f.tracker.get_or_create_task(6, thread_only(0)), &idle);
    // A lookup is also a sighting and moves last_seen forward, from 5 to 6 here.
    EXPECT_EQ(idle.last_seen, 6);
    // The next free id is still 1, so neither the idle thread nor the lookups by tid 0 used one
    // up.
    EXPECT_EQ(f.allocator.next, 1u);
    // An entry that is its own process prints "this" in place of its process, which keeps the text
    // from nesting without end.
    EXPECT_EQ(to_string(idle), "{ utid=idle, vmuid=7, tid=0, name=<kernel>, exe=<kernel>, process=this }");
}

// The order of creation is visible in the unique ids: thread 101 gets 1 and its process 100 gets
// 2, although both come from a single call.
TEST(linux_task_state_tracker, creates_the_thread_before_its_process)
{
    tracker_fixture_t f;
    thread_entry_t& thread = f.tracker.get_or_create_task(10, 100, true, 101);
    thread_entry_t& process = f.tracker.thread_of(unique_thread_id_t(2));
    EXPECT_EQ(utid_of(thread), 1u);
    EXPECT_EQ(process.tid, 100u);
    EXPECT_TRUE(process.is_process_thread());
    EXPECT_EQ(thread.process_thread, &process);
    EXPECT_EQ(thread.first_seen, 10);
    EXPECT_EQ(process.first_seen, 10);
    EXPECT_EQ(f.allocator.next, 3u);
    // Known threads keep their entry; a thread without a pid stays unlinked until one comes.
    EXPECT_EQ(&f.tracker.get_or_create_task(11, thread_only(101)), &thread);
    thread_entry_t& loose = f.tracker.get_or_create_task(12, thread_only(300));
    EXPECT_EQ(loose.process_thread, nullptr);
    // The first sighting with a pid links the existing entry to process 100 and does not create a
    // second entry for thread 300.
    EXPECT_EQ(&f.tracker.get_or_create_task(13, task(100, 300)), &loose);
    EXPECT_EQ(loose.process_thread, &process);
    EXPECT_EQ(to_string(thread),
              "{ utid=1, vmuid=7, tid=101, name=, exe=<nullptr>, process={ utid=2, vmuid=7, tid=100, name=, "
              "exe=<nullptr>, process=this } }");
}

// An exited thread keeps its id for another 1,000,000,000 time units, so late events still reach
// it. After an exit at 1,000,000,000 the id still finds the old entry at 1,999,999,999 and gets a
// new one at 2,000,000,000.
TEST(linux_task_state_tracker, reuses_a_thread_id_only_after_its_thread_is_dead)
{
    struct case_t {
        std::int64_t exit_time;
        std::int64_t seen_again;
        bool same_thread;
    };
    const case_t cases[] = {
        {1'000'000'000, 1'000'000'000, true},
        {1'000'000'000, 1'999'999'999, true},
        {1'000'000'000, 2'000'000'000, false},
        // An exit before the capture start: dead for every time after it, alive before.
        {-1, -1, true},
        {-5, -2, true},
        {-1, 0, false},
        {-1, 5, false},
        {0, 999'999'999, true},
        {0, 1'000'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exit_time) + " then " + std::to_string(c.seen_again));
        tracker_fixture_t f;
        // The entry is created 10 units before its exit, since a sighting earlier than the last
        // one would raise an assertion.
        thread_entry_t& old = f.tracker.get_or_create_task(c.exit_time - 10, task(7, 7));
        f.exit(c.exit_time, task(7, 7));
        // The read-only search has to run before get_or_create_task, which would put the new entry
        // in place of the dead one.
        EXPECT_EQ(f.tracker.find_live_thread(c.seen_again, 7) == &old, c.same_thread);
        thread_entry_t& seen = f.tracker.get_or_create_task(c.seen_again, task(7, 7));
        EXPECT_EQ(&seen == &old, c.same_thread);
        if (!c.same_thread) {
            EXPECT_EQ(utid_of(seen), 2u);
            EXPECT_EQ(seen.first_seen, c.seen_again);
            // The new entry must not take over the exit time, or it would count as dead itself.
            EXPECT_FALSE(seen.exit_time);
            // The dead entry stays under its utid.
            EXPECT_EQ(&f.tracker.thread_of(unique_thread_id_t(1)), &old);
            EXPECT_EQ(f.tracker.find_live_thread(c.seen_again, 7), &seen);
        }
    }
}

// A thread can outlive the entry of its process id. When that id is reused, the thread keeps its
// own entry but its process link has to move to the new owner of the id.
TEST(linux_task_state_tracker, a_thread_follows_its_process_id_to_the_entry_that_reused_it)
{
    struct case_t {
        const char* name;
        std::int64_t seen_again;
        bool process_seen_first;
        bool same_process;
    };
    const case_t cases[] = {
        {"within the reuse delay", 1'000'000'000, false, true},
        {"after it, the process id seen first", 2'000'000'000, true, false},
        {"after it, through the thread", 2'000'000'000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker_fixture_t f;
        thread_entry_t& thread = f.tracker.get_or_create_task(0, task(7, 8));
        thread_entry_t* const old_process = thread.process_thread;
        // Process 7 exits at 10, so its id becomes free at 1,000,000,010. The first case, at
        // 1,000,000,000, falls just before that and the other two after it.
        f.exit(10, task(7, 7));
        thread_entry_t* new_process = nullptr;
        if (c.process_seen_first) {
            new_process = &f.tracker.get_or_create_task(c.seen_again, task(7, 7));
        }
        // Read after the optional sighting of the process, so the difference counts only what the
        // thread's own event allocates: none if the new process is already known, one if the
        // thread is the first to meet it.
        const std::uint64_t next_utid = f.allocator.next;
        EXPECT_EQ(&f.tracker.get_or_create_task(c.seen_again + 1, task(7, 8)), &thread);
        if (c.same_process) {
            EXPECT_EQ(thread.process_thread, old_process);
            EXPECT_EQ(f.allocator.next, next_utid);
        }
        else {
            ASSERT_NE(thread.process_thread, old_process);
            EXPECT_EQ(thread.process_thread, f.tracker.find_live_thread(c.seen_again + 1, 7));
            EXPECT_TRUE(thread.process_thread->is_process_thread());
            // One new process entry in all, whichever event met the reused id first.
            EXPECT_EQ(f.allocator.next, next_utid + (c.process_seen_first ? 0 : 1));
            if (new_process != nullptr) {
                EXPECT_EQ(thread.process_thread, new_process);
            }
        }
        // An event of a thread also counts as a sighting of its process.
        EXPECT_EQ(thread.process_thread->last_seen, c.seen_again + 1);
    }
}

// Where a child ends up depends on its ids and on its parent: equal pid and tid make a new
// process, a different tid joins an existing one, and a child of a kernel thread goes to the idle
// thread.
TEST(linux_task_state_tracker, forks_place_children_under_their_process)
{
    tracker_fixture_t f;
    thread_entry_t& app = f.process(10, 10, "app", "/system/bin/app");
    f.tracker.apply_thread_mmap(11, task(10, 10), 0x1000, 0x400000, 0x2000, "/system/lib/libc.so");

    // A new process inherits the executable, the mappings and the display name of its parent.
    thread_entry_t& child = f.tracker.apply_fork(20, task(10, 10), task(20, 20));
    EXPECT_TRUE(child.is_process_thread());
    EXPECT_EQ(child.executable_path, app.executable_path);
    EXPECT_EQ(child.name, "app");
    EXPECT_EQ(child.created_at, 20);
    // Both lists are the same right after the fork because the child starts with the mappings of
    // its parent, including libc.so mapped before the fork.
    EXPECT_EQ(mappings_of(child), mappings_of(app));
    // The fork is a sighting of the parent too.
    EXPECT_EQ(app.last_seen, 20);

    // A new thread joins the child's process and gets no executable of its own.
    thread_entry_t& thread = f.tracker.apply_fork(21, task(20, 20), task(20, 22));
    EXPECT_EQ(thread.process_thread, &child);
    EXPECT_EQ(thread.executable_path, nullptr);
    EXPECT_EQ(thread.name, "app");

    // Kernel threads fork kernel threads, whatever process the child names.
    f.tracker.apply_thread_properties(30, std::nullopt, task(2, 2), "kthreadd", "", "", f.parser);
    thread_entry_t& worker = f.tracker.apply_fork(31, task(2, 2), task(55, 56));
    EXPECT_EQ(worker.process_thread, &f.tracker.idle_thread());
    EXPECT_TRUE(worker.is_kernel());
    EXPECT_EQ(worker.name, "kthreadd");
    // Process id 55 must not get an entry just because the worker's record named it; the worker
    // hangs under the idle thread instead.
    EXPECT_EQ(f.tracker.find_live_thread(31, 55), nullptr);

    // Without a parent the child only joins its process.
    thread_entry_t& orphan = f.tracker.apply_fork(40, std::nullopt, task(70, 71));
    EXPECT_EQ(orphan.process_thread->tid, 70u);
    EXPECT_EQ(orphan.name, "");
    EXPECT_EQ(orphan.created_at, 40);
}

/// The records a system-wide recording starts with for the tasks already running: a fork from its
/// parent for each (the idle task for init and the kernel's thread creator), its name, and for a
/// user process its mappings; two programs map their text at the same address.
TEST(linux_task_state_tracker, tasks_running_before_the_recording_keep_their_processes_and_mappings)
{
    tracker_fixture_t f;
    thread_entry_t& idle = f.tracker.idle_thread();
    // A mapping reported for tid 0 lands on the idle thread, whose mappings then stand for those
    // of all kernel threads.
    f.tracker.apply_thread_mmap(0, task(0, 0), 0xffffffff81000000, 0xffffffff81000000, 0x1000000,
                                "[kernel.kallsyms]_text");
    const auto kernel_mappings = mappings_of(idle);
    ASSERT_EQ(kernel_mappings.size(), 1u);

    // Replays the records of one running task. The rename must come before the mapping, because it
    // is the first mapping after a rename that is compared with the name and can become the
    // executable.
    const auto start = [&](const task_id_t& parent, const task_id_t& child, const std::string& name,
                           const std::string& path) -> thread_entry_t& {
        thread_entry_t& entry = f.tracker.apply_fork(0, parent, child);
        f.tracker.apply_thread_rename(0, child, name, false);
        if (!path.empty()) {
            f.tracker.apply_thread_mmap(0, child, 0x1000, 0x401000, 0x78000, path);
        }
        return entry;
    };
    thread_entry_t& init = start(task(0, 0), task(1, 1), "init", "/sbin/init");
    thread_entry_t& kthreadd = start(task(0, 0), task(2, 2), "kthreadd", "");
    EXPECT_TRUE(kthreadd.is_process_thread()) << "not yet known to create kernel threads";
    // This fork is what turns kthreadd into a kernel thread: it has mapped no file of its own when
    // it starts a child. Both it and rcu_gp then belong to the idle thread.
    thread_entry_t& rcu = start(task(2, 2), task(3, 3), "rcu_gp", "");
    // Here the parent is init, which has already mapped /sbin/init, so the child remains a process
    // of its own.
    thread_entry_t& first = start(task(1, 1), task(100, 100), "first", "/tmp/first");
    thread_entry_t& worker = start(task(100, 100), task(100, 101), "first", "");
    thread_entry_t& second = start(task(1, 1), task(200, 200), "second", "/tmp/second");

    const std::vector<mapping_row_t> no_kernel;
    struct case_t {
        const char* what;
        thread_entry_t& entry;
        const thread_entry_t* process;
        std::vector<mapping_row_t> mappings;
    };
    const case_t cases[] = {
        {"init", init, &init, {{0x1000, 0x401000, 0x78000, "/sbin/init"}}},
        {"the kernel's thread creator", kthreadd, &idle, kernel_mappings},
        {"a kernel thread", rcu, &idle, kernel_mappings},
        {"a program", first, &first, {{0x1000, 0x401000, 0x78000, "/tmp/first"}}},
        {"its thread", worker, &first, {{0x1000, 0x401000, 0x78000, "/tmp/first"}}},
        {"another program at the same address", second, &second, {{0x1000, 0x401000, 0x78000, "/tmp/second"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.entry.process_thread, c.process);
        EXPECT_EQ(c.entry.is_kernel(), c.process == &idle);
        // Compared through the process entry, since threads hold no mappings of their own here.
        // Rows inherited from init at the fork must be gone once a program has mapped its own file
        // at the same address.
        EXPECT_EQ(mappings_of(*c.entry.process_thread), c.mappings);
    }
    EXPECT_EQ(init.name, "init");
    EXPECT_EQ(first.executable_path->path, "/tmp/first");
    EXPECT_EQ(second.executable_path->path, "/tmp/second");
}

/// Without init's mappings (its maps could not be read) init looks like the kernel's thread
/// creator when it forks: the program it started is a kernel thread until it maps its file.
TEST(linux_task_state_tracker, a_task_taken_for_a_kernel_thread_becomes_a_process_when_it_maps_a_file)
{
    tracker_fixture_t f;
    f.tracker.apply_fork(0, task(0, 0), task(1, 1));
    thread_entry_t& program = f.tracker.apply_fork(0, task(1, 1), task(100, 100));
    // Forking without a mapped file has made process 1 look like a creator of kernel threads, and
    // its child is treated accordingly. The rest only means something from this starting point.
    ASSERT_TRUE(program.is_kernel());
    f.tracker.apply_thread_mmap(0, task(100, 100), 0x1000, 0x401000, 0x1000, "/tmp/first");
    EXPECT_TRUE(program.is_process_thread());
    EXPECT_FALSE(program.is_kernel());
    EXPECT_EQ(mappings_of(program), (std::vector<mapping_row_t>{{0x1000, 0x401000, 0x1000, "/tmp/first"}}));
    // The mapping must go to the program after it has been detached. Had it been added before, the
    // row would be among the kernel's mappings.
    EXPECT_TRUE(f.tracker.idle_thread().mappings.empty());
    // Its threads forked later join it.
    thread_entry_t& thread = f.tracker.apply_fork(1, task(100, 100), task(100, 101));
    EXPECT_EQ(thread.process_thread, &program);
}

/// Tasks outside the recording's view come as tid 0: none of it ends, renames or forks the idle
/// task, which keeps the kernel's mappings and stays findable.
TEST(linux_task_state_tracker, events_naming_tid_0_leave_the_idle_task_alone)
{
    // The idle entry is held by reference throughout, so the checks at the end see whatever the
    // fork, the renames and the mapping did to it.
    tracker_fixture_t f;
    thread_entry_t& idle = f.tracker.idle_thread();
    f.tracker.apply_thread_mmap(1, task(0, 0), 0, 0xffffffff81000000, 0x1000000, "[kernel.kallsyms]_text");
    const auto kernel_mappings = mappings_of(idle);

    thread_entry_t& forked = f.tracker.apply_fork(2, task(0, 0), task(0, 0));
    f.tracker.apply_thread_rename(3, task(0, 0), "sh", true);
    f.tracker.apply_thread_rename(3, task(0, 0), "cc1plus", false);
    // So a mapping named like the last name does not become the kernel's executable.
    f.tracker.apply_thread_mmap(3, task(0, 0), 0, 0x658000, 0x1000, "/usr/lib/gcc/cc1plus");
    EXPECT_EQ(&forked, &idle);
    EXPECT_EQ(idle.executable_path, nullptr);
    EXPECT_EQ(idle.name, "");
    EXPECT_EQ(idle.display_name(), "<kernel>");
    // Only the last row is compared, so the check holds whether or not the low mapping at 0x658000
    // was added in front of it.
    EXPECT_EQ(mappings_of(idle).back(), kernel_mappings.back());
    EXPECT_FALSE(idle.created_at);
    EXPECT_TRUE(idle.is_process_thread());
    // Three seconds' worth of time units later the entry is still found, because no exit time was
    // ever set on it.
    EXPECT_EQ(&f.tracker.get_or_create_task(3'000'000'000, task(0, 0)), &idle);
}

// The process table alone decides here: a process for which it shows no executable is moved under
// the idle thread, unless an executable is already known for it.
TEST(linux_task_state_tracker, properties_of_a_process_without_executable_make_it_a_kernel_thread)
{
    tracker_fixture_t f;
    f.tracker.apply_thread_properties(5, std::nullopt, task(2, 2), "kthreadd", "", "", f.parser);
    thread_entry_t& kthreadd = f.tracker.get_or_create_task(5, task(2, 2));
    EXPECT_EQ(kthreadd.process_thread, &f.tracker.idle_thread());
    EXPECT_EQ(kthreadd.name, "kthreadd");
    EXPECT_EQ(kthreadd.executable_path, nullptr);

    // A process with an executable is kept when its table entry shows no executable later.
    thread_entry_t& app = f.process(6, 10, "app", "/system/bin/app");
    // A path that consists of a newline counts as no executable and must not overwrite the one
    // already recorded.
    f.tracker.apply_thread_properties(7, std::nullopt, task(10, 10), "app", "\n", "", f.parser);
    EXPECT_TRUE(app.is_process_thread());
    EXPECT_EQ(app.executable_path->path, "/system/bin/app");

    // A thread's properties give its process the executable.
    f.tracker.apply_thread_properties(8, std::nullopt, task(30, 31), "worker", "/system/bin/daemon", "", f.parser);
    thread_entry_t& worker = f.tracker.get_or_create_task(8, task(30, 31));
    ASSERT_NE(worker.process_thread, nullptr);
    EXPECT_EQ(worker.process_thread->executable_path->path, "/system/bin/daemon");
    // Only process entries carry an executable, so the thread itself stays without one.
    EXPECT_EQ(worker.executable_path, nullptr);
}

// The kernel keeps the last characters of some names, and a name is completed when the
// executable's file name ends with it. For systemui the tail must have exactly 15 characters:
// ndroid.systemui has 15 and is completed, droid.systemui has 14 and is left alone, and
// xndroid.systemui is not a tail at all.
TEST(linux_task_state_tracker, completes_names_the_kernel_cut_to_fifteen_characters)
{
    struct case_t {
        std::string executable;
        std::string name;
        std::string expected;
    };
    const case_t cases[] = {
        {"/system/priv-app/com.android.systemui", "ndroid.systemui", "com.android.systemui"},
        {"/system/priv-app/com.android.systemui", "droid.systemui", "droid.systemui"},
        {"/system/priv-app/com.android.systemui", "xndroid.systemui", "xndroid.systemui"},
        // A bare package name stands for itself: any tail of it is completed, the empty name too.
        {"/data/app/com.example.game/com.example.game", "game", "com.example.game"},
        {"/data/app/com.example.game/com.example.game", "", "com.example.game"},
        {"/data/app/com.example.game/com.example.game", "gamer", "gamer"},
        {"/system/bin/surfaceflinger", "flinger", "flinger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable + " / " + c.name);
        tracker_fixture_t f;
        // The executable belongs to process 10 while the name is set on its thread 11, so the
        // completion has to look through the process link.
        f.process(1, 10, "", c.executable);
        thread_entry_t& thread = f.tracker.get_or_create_task(2, task(10, 11));
        f.tracker.set_thread_name(thread, c.name, false);
        EXPECT_EQ(thread.name, c.expected);
        EXPECT_FALSE(thread.mapped);
    }
}

// Completion works from both sides: a name can be finished by the executable that comes with it,
// and a placeholder name can let a later name stand in for the executable.
TEST(linux_task_state_tracker, an_executable_completes_the_cut_name_of_its_process)
{
    tracker_fixture_t f;
    thread_entry_t& process = f.process(1, 10, "ndroid.systemui", "/system/priv-app/com.android.systemui");
    EXPECT_EQ(process.name, "com.android.systemui");

    // A process named by a cut "<pre-initialized>" learns its program from the next name.
    thread_entry_t& zygote = f.process(2, 20, "<pre-initialized>", "/system/bin/app_process64");
    EXPECT_EQ(zygote.name, "app_process64");
    // The placeholder is put back by hand, because setting the executable has just replaced it
    // with the file name app_process64.
    zygote.name = "<pre-initialized>";
    f.tracker.set_thread_name(zygote, "com.example.mail", false);
    EXPECT_EQ(zygote.name, "com.example.mail");
    // The new name itself is recorded as the path, since at this point nothing else tells which
    // program the process runs.
    EXPECT_EQ(zygote.executable_path->path, "com.example.mail");
}

// The last argument of apply_thread_rename tells an exec from a plain rename. An exec replaces the
// program, so the executable and mappings of the old one have to go; a plain rename keeps them.
TEST(linux_task_state_tracker, exec_renames_drop_the_program_and_free_kernel_threads)
{
    tracker_fixture_t f;
    thread_entry_t& app = f.process(1, 10, "app", "/system/bin/app");
    f.tracker.apply_thread_mmap(2, task(10, 10), 0, 0x1000, 0x1000, "/system/lib/libc.so");
    f.tracker.apply_thread_rename(3, task(10, 10), "sh", true);
    EXPECT_EQ(app.name, "sh");
    EXPECT_EQ(app.executable_path, nullptr);
    EXPECT_TRUE(app.mappings.empty());

    f.tracker.apply_thread_properties(4, std::nullopt, task(2, 2), "kthreadd", "", "", f.parser);
    thread_entry_t& kworker = f.tracker.apply_fork(4, task(2, 2), task(50, 50));
    ASSERT_TRUE(kworker.is_kernel());
    // Kernel threads do not exec and stay kernel threads, so an exec is taken as proof of a user
    // program and the entry becomes its own process again.
    f.tracker.apply_thread_rename(5, task(50, 50), "init", true);
    EXPECT_TRUE(kworker.is_process_thread());
    EXPECT_FALSE(kworker.is_kernel());
    EXPECT_EQ(kworker.name, "init");
}

// A plain rename opens a single comparison: the next mapping in the process is matched against the
// new name, and if the file name starts with it, that file becomes the executable.
TEST(linux_task_state_tracker, the_first_mapping_after_a_rename_that_carries_the_name_is_the_program)
{
    tracker_fixture_t f;
    thread_entry_t& process = f.process(1, 10, "app_process64", "/system/bin/app_process64");
    f.tracker.apply_thread_mmap(2, task(10, 10), 0, 0x1000, 0x1000, "/system/lib/libc.so");
    f.tracker.apply_thread_rename(3, task(10, 10), "com.example.mai", false);
    // Another file first: nothing changes, and later mappings are not compared.
    f.tracker.apply_thread_mmap(4, task(10, 11), 0, 0x5000, 0x1000, "/system/lib/libm.so");
    f.tracker.apply_thread_mmap(5, task(10, 10), 0, 0x7000, 0x1000, "/data/app/com.example.mail/base.odex");
    f.tracker.apply_thread_mmap(5, task(10, 10), 0, 0x9000, 0x1000, "/data/app/com.example.mail/com.example.mail.apk");
    EXPECT_EQ(process.executable_path->path, "/system/bin/app_process64");
    // The rows are libc.so, libm.so, the odex file and the apk. All were kept, although thread
    // 11's libm.so used up the comparison and the apk came too late to become the program.
    EXPECT_EQ(process.mappings.mappings().size(), 4u);

    // After the next rename the first mapping of a file starting with the name wins.
    f.tracker.apply_thread_rename(6, task(10, 10), "com.example.mai", false);
    f.tracker.apply_thread_mmap(7, task(10, 10), 0x2000, 0x20000, 0x1000, "/data/app/com.example.mail.apk");
    EXPECT_EQ(process.executable_path->path, "/data/app/com.example.mail.apk");
    // The name is completed only from a file name that ends with it.
    EXPECT_EQ(process.name, "com.example.mai");
    // Taking the file as the new program also drops the four earlier rows, which belonged to the
    // previous one.
    EXPECT_EQ(mappings_of(process),
              (std::vector<mapping_row_t>{{0x2000, 0x20000, 0x1000, "/data/app/com.example.mail.apk"}}));
}

// Mappings are stored on a process, so a file mapping for a thread with no known process has
// nowhere to go and raises an assertion. Mappings that would be ignored anyway are let through
// before that check.
TEST(linux_task_state_tracker, mappings_need_a_process_unless_they_name_no_file)
{
    tracker_fixture_t f;
    // Anonymous memory and empty ranges add nothing, even without a process.
    f.tracker.apply_thread_mmap(1, thread_only(40), 0, 0x1000, 0x1000, "//anon");
    f.tracker.apply_thread_mmap(1, thread_only(40), 0, 0x1000, 0x1000, "");
    f.tracker.apply_thread_mmap(1, task(41, 41), 0, 0x1000, 0, "/lib/x.so");
    EXPECT_TRUE(f.tracker.get_or_create_task(1, task(41, 41)).mappings.empty());
    EXPECT_EQ(assertion_text([&] { f.tracker.apply_thread_mmap(2, thread_only(40), 0, 0x1000, 0x1000, "/lib/x.so"); }),
              "mmap without pid");
    // A thread's mapping goes to its process.
    f.tracker.apply_thread_mmap(3, task(41, 42), 0x3000, 0x1000, 0x1000, "/lib/x.so");
    EXPECT_EQ(mappings_of(f.tracker.get_or_create_task(3, task(41, 41))),
              (std::vector<mapping_row_t>{{0x3000, 0x1000, 0x1000, "/lib/x.so"}}));
}

// Takes over only lines with execute permission and a range that ends above its start. The
// read-only line, the inverted range, the text that is no mapping and the blank line are passed
// over without stopping the parse, and the last line counts although it has no newline.
TEST(linux_task_state_tracker, proc_maps_text_adds_its_executable_mappings)
{
    tracker_fixture_t f;
    thread_entry_t& process = f.process(1, 10, "app", "/system/bin/app");
    const std::string maps =
        "5555a000-5555c000 r-xp 00001000 fd:01 1234   /system/bin/app\n"
        "5555c000-5555d000 r--p 00003000 fd:01 1234   /system/bin/app\n"
        "7f000000-7f001000 rwxs 00000000 00:05 99     /dev/ashmem/jit (deleted)\n"
        "7f100000-7f0ff000 r-xp 00000000 fd:01 1      /inverted\n"
        "not a maps line\n"
        "\n"
        "7f200000-7f210000 --xp 0000a000 103:0a 77 /system/lib64/libc.so";
    // The text is reported for thread 11 but the rows must appear on process 10.
    f.tracker.apply_thread_linux_maps(2, task(10, 11), maps, f.parser);
    EXPECT_EQ(mappings_of(process), (std::vector<mapping_row_t>{
                                        {0x1000, 0x5555a000, 0x2000, "/system/bin/app"},
                                        {0, 0x7f000000, 0x1000, "/dev/ashmem/jit (deleted)"},
                                        {0xa000, 0x7f200000, 0x10000, "/system/lib64/libc.so"},
                                    }));
    // The address lies 0x10 into the mapping that starts at 0x7f200000, and adding its page offset
    // of 0xa000 gives 0xa010 as the place in the file.
    const auto* found = process.mappings.find(0x7f200010);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(0x7f200010 - found->address + found->page_offset, 0xa010u);
}

// Each rule is checked by its exact assertion text, which is the failed expression or a message.
// Changing such an expression in the tracker changes the text expected here.
TEST(linux_task_state_tracker, broken_rules_raise_their_texts)
{
    const executable_path_t idle_record = executable_path_pool_t::idle_record;
    const executable_path_t invalid_record{"", executable_path_id_t::invalid, 0};
    struct case_t {
        const char* name;
        // A plain function pointer accepts only lambdas without captures. The cases that need
        // local records or entries are therefore written out below the table.
        void (*run)(tracker_fixture_t&);
        std::string text;
    };
    const case_t cases[] = {
        {"back in time",
         [](tracker_fixture_t& f) {
             f.tracker.get_or_create_task(5, task(3, 3));
             f.tracker.get_or_create_task(4, task(3, 3));
         },
         "timestamp >= last_seen_timestamp"},
        {"unknown utid", [](tracker_fixture_t& f) { f.tracker.thread_of(unique_thread_id_t(99)); },
         "it != utid_to_thread.end()"},
        {"fork child without pid", [](tracker_fixture_t& f) { f.tracker.apply_fork(1, task(1, 1), thread_only(2)); },
         "!!task_id.pid"},
        {"fork child seen later",
         [](tracker_fixture_t& f) {
             // The child has been seen at 9, so a fork that claims to create it at 8 would move
             // its time backwards.
             f.tracker.get_or_create_task(9, task(2, 2));
             f.tracker.apply_fork(8, task(1, 1), task(2, 2));
         },
         "timestamp >= last_seen_timestamp"},
        {"idle thread linked elsewhere",
         [](tracker_fixture_t& f) {
             f.tracker.set_process_thread(f.tracker.idle_thread(), f.tracker.get_or_create_task(1, task(5, 5)));
         },
         "(tid != thread_id_t::idle_or_invalid) || (&process_thread == this)"},
        {"thread linked to a thread",
         [](tracker_fixture_t& f) {
             // Thread 6 belongs to process 5, so it is neither a process nor a kernel thread and
             // cannot be the process of another entry.
             thread_entry_t& thread = f.tracker.get_or_create_task(1, task(5, 6));
             f.tracker.set_process_thread(f.tracker.get_or_create_task(1, task(8, 8)), thread);
         },
         "process_thread.is_process_thread() || (&process_thread == this) || process_thread.is_kernel()"},
        {"executable for a thread",
         [](tracker_fixture_t& f) {
             f.tracker.set_executable_path(f.tracker.get_or_create_task(1, task(5, 6)), f.pool.intern("/bin/x", false));
         },
         "cannot assign executable path to non-process thread"},
        {"exec of a thread",
         [](tracker_fixture_t& f) { f.tracker.apply_thread_rename(1, task(5, 6), "sh", true); }, "is_process_thread()"},
        {"idle thread exited",
         [](tracker_fixture_t& f) {
             // The idle thread is given an exit time and then looked up after the reuse delay. Any
             // other id would now get a new entry, which must not happen to the idle one.
             f.exit(1, task(0, 0));
             f.tracker.get_or_create_task(2'000'000'000, task(0, 0));
         },
         "utid == unique_thread_id_t::idle"},
        {"properties naming another process",
         [](tracker_fixture_t& f) {
             // The stranger has no process link and its thread id is not 10, so it cannot be the
             // process that task 10/11 names.
             thread_entry_t& stranger = f.tracker.get_or_create_task(1, thread_only(31));
             f.tracker.apply_process_properties(1, task(10, 11), stranger, f.pool.intern("/bin/x", false));
         },
         "((pid_numeric_t(pid_as_tid) == pid_numeric_t(task_id.tid)) && (&result == &new_process_thread)) || "
         "((pid_numeric_t(pid_as_tid) != pid_numeric_t(task_id.tid)) && "
         "(result.get_process_thread() == &new_process_thread)) || "
         "(result.is_kernel() && new_process_thread.is_kernel())"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker_fixture_t f;
        EXPECT_EQ(assertion_text([&] { c.run(f); }), c.text);
    }

    tracker_fixture_t f;
    thread_entry_t& app = f.tracker.get_or_create_task(1, task(10, 10));
    // The idle record is reserved for tid 0, so giving it to process 10 must fail.
    EXPECT_EQ(assertion_text([&] { f.tracker.apply_process_properties(1, task(10, 10), app, &idle_record); }),
              "pid_tid == thread_id_t::idle_or_invalid");
    EXPECT_EQ(assertion_text([&] { f.tracker.apply_process_properties(1, task(10, 10), app, &invalid_record); }),
              "invalid is not a valid executable_path id");

    f.tracker.apply_thread_properties(2, std::nullopt, task(50, 50), "kworker/0:1", "", "", f.parser);
    // Process 10 took unique id 1 and the idle thread uses none from the allocator, which is why
    // the kernel thread prints as utid 2 in the message below.
    thread_entry_t& kworker = f.tracker.get_or_create_task(2, task(50, 50));
    EXPECT_EQ(assertion_text([&] { f.tracker.set_executable_path(kworker, f.pool.intern("/bin/sh", false)); }),
              "Kernel thread { utid=2, vmuid=7, tid=50, name=kworker/0:1, exe=<kernel>, process={ utid=idle, vmuid=7, "
              "tid=0, name=<kernel>, exe=<kernel>, process=this } } received executable path EXE { id=3, "
              "path=/bin/sh, name=sh }");
}

}
}
