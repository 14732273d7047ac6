/*
 * Rebuilds the threads and processes of a recording, with their names, executables and mapped
 * files, from forks, renames, mappings and property snapshots. Entries live in utid_to_thread
 * under an id of their own, while tid_to_thread leads from a tid to the entry now holding it. The
 * apply steps first resolve their task to an entry, creating it if needed, and then change it.
 * Executables and mappings belong to the process thread, which other threads reach through
 * process_thread; kernel threads hang below the idle entry made in the constructor. Events are
 * expected in time order, because tids are reused.
 */
#include "zqcformat/pass_two/linux_task_state_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_two/linux_maps_parser.hpp"

#include <utility>

namespace corvane::zqcformat::pass_two {
namespace {

using analysis::db::write::executable_path_pool_t;

/// The kernel keeps task names to 15 characters; a name this long may be the tail of a longer one.
constexpr std::size_t kernel_task_name_length = 15;

/// The tail a name takes when it was cut from "<pre-initialized>".
constexpr std::string_view pre_initialized_tail = "re-initialized>";

bool ends_with(std::string_view text, std::string_view tail) noexcept
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Both conditions hold together only when the text ends in the full 15 characters of the tail; a
// shorter ending is not recognised.
bool is_cut_pre_initialized(std::string_view name) noexcept
{
    return name.size() >= kernel_task_name_length && ends_with(name, pre_initialized_tail);
}

}

linux_task_state_tracker_t::linux_task_state_tracker_t(std::uint64_t vm_uid,
                                                       executable_path_pool_t& pool,
                                                       referenced_paths_t& referenced_paths,
                                                       unique_thread_id_allocator_t& allocator)
    : pool_(pool), referenced_paths_(referenced_paths), allocator_(allocator), vm_uid_(vm_uid)
{
    const auto [it, inserted] = utid_to_thread.try_emplace(unique_thread_id_t::idle);
    if (!inserted) {
        CORVANE_FAIL("entry was not created!");
    }
    thread_entry_t& idle = it->second;
    idle.utid = unique_thread_id_t::idle;
    // -1 lies before timestamp 0, so the idle task counts as seen before any event from 0 on.
    idle.first_seen = -1;
    idle.last_seen = -1;
    idle.vm_uid = vm_uid;
    idle.tid = 0;
    // Entries refer to each other by address, here and in tid_to_thread, so utid_to_thread must
    // not move its elements when it grows.
    idle.process_thread = &idle;
    tid_to_thread.assign(0, &idle);
    idle_thread_ = &idle;
}

// Returns the entry that holds the tid at this time, or null when the tid is unknown or its thread
// has been gone long enough for the number to belong to another.
thread_entry_t* linux_task_state_tracker_t::find_live_thread(std::int64_t timestamp, std::uint32_t tid)
{
    thread_entry_t* const found = tid_to_thread.find(tid);
    if (found == nullptr) {
        return nullptr;
    }
    thread_entry_t& entry = *found;
    if (entry.exit_time) {
        const std::int64_t exited = *entry.exit_time;
        // A thread that ended before time 0 is dead from 0 on. Otherwise it stays findable up to
        // and including exit time plus tid_reuse_delay, so late records still reach it. Testing
        // timestamp > exited first keeps the subtraction from going negative.
        const bool dead = exited < 0 ? timestamp >= 0 : (timestamp > exited && timestamp - exited > tid_reuse_delay);
        if (dead) {
            return nullptr;
        }
    }
    return &entry;
}

// For ids already handed out: an unknown one fails instead of creating an entry.
thread_entry_t& linux_task_state_tracker_t::thread_of(unique_thread_id_t utid)
{
    const auto it = utid_to_thread.find(utid);
    CORVANE_CHECK(it != utid_to_thread.end());
    return it->second;
}

// Makes a fresh entry and points the tid at it. A former holder of the tid keeps its entry under
// its own utid, so its history is not overwritten. The process thread is left for the caller to
// set.
thread_entry_t& linux_task_state_tracker_t::create_thread(std::int64_t timestamp, std::uint32_t tid)
{
    const auto utid = unique_thread_id_t(allocator_.take());
    if (tid == 0) {
        CORVANE_CHECK(utid == unique_thread_id_t::idle);
    }
    else if (utid == unique_thread_id_t::idle || utid == unique_thread_id_t::system_wide) {
        CORVANE_FAIL("(utid >= unique_thread_id_t::first_valid) && (utid <= unique_thread_id_t::last_valid)");
    }
    const auto [it, inserted] = utid_to_thread.try_emplace(utid);
    if (!inserted) {
        CORVANE_FAIL("entry was not created!");
    }
    thread_entry_t& entry = it->second;
    entry.utid = utid;
    entry.first_seen = timestamp;
    entry.last_seen = timestamp;
    entry.vm_uid = vm_uid_;
    entry.tid = tid;
    tid_to_thread.assign(tid, &entry);
    return entry;
}

// Finds or creates the thread and settles which process it belongs to. When the pid differs from
// the tid, it calls itself for the process with pid and tid equal, so the recursion goes one level
// deep.
thread_entry_t& linux_task_state_tracker_t::get_or_create_task(std::int64_t timestamp,
                                                               std::uint32_t pid,
                                                               bool pid_valid,
                                                               std::uint32_t tid)
{
    thread_entry_t* entry = find_live_thread(timestamp, tid);
    // A known thread is moved only if the record has a valid pid. The idle task is left out, as it
    // stays its own process.
    if (entry != nullptr && tid != 0 && pid_valid) {
        thread_entry_t& process = pid == tid ? *entry : get_or_create_task(timestamp, pid, true, pid);
        // A user process replaces the earlier one outright. A kernel thread recorded with pid
        // equal to tid is compared with itself here, so it stays in the kernel;
        // set_process_thread() is what moves it out.
        if (entry->process_thread == nullptr || !process.is_kernel()) {
            entry->process_thread = &process;
        }
        // A kernel process takes over only a bare process thread: one with an executable, or a
        // thread of another process, stays where it is.
        else if (entry->is_process_thread() && entry->tid != 0 && entry->executable_path == nullptr) {
            entry->process_thread = &process;
        }
    }
    if (entry == nullptr) {
        // Whatever pid came with it, tid 0 is the idle task and its own process.
        if (tid == 0) {
            pid = 0;
            pid_valid = true;
        }
        entry = &create_thread(timestamp, tid);
        // Without a valid pid the process stays null until a later record supplies one; adding a
        // mapping before that fails.
        if (pid_valid) {
            entry->process_thread = pid == tid ? entry : &get_or_create_task(timestamp, pid, true, pid);
        }
    }
    entry->advance_last_seen(timestamp);
    return *entry;
}

// Keeps process links one step deep: the target is the entry itself or a process thread, and for a
// kernel thread its own process is used instead. Any other target fails, because mappings are
// looked up through a single link.
void linux_task_state_tracker_t::set_process_thread(thread_entry_t& entry, thread_entry_t& process)
{
    if (entry.tid == 0) {
        if (&process != &entry) {
            CORVANE_FAIL("(tid != thread_id_t::idle_or_invalid) || (&process_thread == this)");
        }
        entry.process_thread = &entry;
        return;
    }
    if (&process == &entry || process.is_process_thread()) {
        entry.process_thread = &process;
    }
    else if (process.is_kernel()) {
        entry.process_thread = process.process_thread;
    }
    else {
        CORVANE_FAIL("process_thread.is_process_thread() || (&process_thread == this) || process_thread.is_kernel()");
    }
}

// Tells the kernel's thread creator from an ordinary process by what it lacks: it came from the
// idle task and has neither executable nor mappings. The child must also be a new process. Forker
// tid 2 with child pid 57 passes, while forker tid 1 with child pid 1, tid 8 is only starting a
// thread of its own.
bool linux_task_state_tracker_t::forks_kernel_threads(const thread_entry_t& forker, const task_id_t& child) noexcept
{
    return forker.forked_by_idle && forker.is_process_thread() && forker.executable_path == nullptr &&
           forker.mappings.empty() && child.pid != forker.tid;
}

// Records a new task, with or without a known parent. The parent is resolved first, because
// whether it belongs to the kernel decides which process the child joins.
thread_entry_t& linux_task_state_tracker_t::apply_fork(std::int64_t timestamp,
                                                       const std::optional<task_id_t>& parent,
                                                       const task_id_t& task_id)
{
    if (!task_id.pid_valid) {
        CORVANE_FAIL("!!task_id.pid");
    }
    thread_entry_t* forker = nullptr;
    thread_entry_t* child = nullptr;
    if (parent) {
        forker = &get_or_create_task(timestamp, *parent);
        if (forker == idle_thread_) {
            // The idle task starts init as well as the kernel's thread creator, so its child is a
            // process of its own until it turns out to create kernel threads.
            child = &get_or_create_task(timestamp, task_id.pid, true, task_id.tid);
        }
        else {
            if (forks_kernel_threads(*forker, task_id)) {
                // A child of the idle task without a program that starts other processes is the
                // kernel's thread creator: it and what it forks belong to the kernel.
                forker->process_thread = idle_thread_;
            }
            // A kernel thread forks kernel threads, whatever process the child names.
            child = forker->is_kernel() ? &get_or_create_task(timestamp, 0, true, task_id.tid)
                                        : &get_or_create_task(timestamp, task_id.pid, true, task_id.tid);
        }
    }
    else {
        child = &get_or_create_task(timestamp, task_id.pid, true, task_id.tid);
    }
    if (child == idle_thread_) {
        // A fork naming tid 0 (a task the recording cannot see) leaves the idle task as it is.
        if (forker != nullptr) {
            forker->advance_last_seen(timestamp);
        }
        return *child;
    }
    child->advance_last_seen(timestamp);
    // Set also when the entry was already known, so the latest fork gives the creation time.
    child->created_at = timestamp;

    if (forker != nullptr) {
        forker->advance_last_seen(timestamp);
        // A new task runs under its parent's name until it is renamed; a name already known is
        // kept. This comes before the executable is copied, since set_executable_path() may
        // complete a cut name.
        if (child->name.empty()) {
            child->name = forker->display_name();
        }
        if (forker == idle_thread_) {
            // The kernel's mappings stay with the kernel: the new process has none yet.
            child->forked_by_idle = child->is_process_thread();
        }
        else if (child->is_process_thread()) {
            // The forking thread may not be the process thread, and executable and mappings are
            // kept on the latter.
            const thread_entry_t& source = forker->process_thread != nullptr ? *forker->process_thread : *forker;
            set_executable_path(*child, source.executable_path);
            child->mappings = source.mappings;
        }
    }
    return *child;
}

// Applies a recorded executable to the process of a task and checks that the process found is the
// one the task belongs to. A null record changes nothing.
void linux_task_state_tracker_t::apply_process_properties(std::int64_t timestamp,
                                                          const task_id_t& task_id,
                                                          thread_entry_t& result,
                                                          const executable_path_t* record)
{
    if (record == nullptr) {
        return;
    }
    const std::uint32_t pid_as_tid = task_id.pid_valid ? task_id.pid : task_id.tid;
    // The known process thread is preferred to the recorded pid. For a kernel thread it is the
    // idle task with tid 0, so the recorded id is used instead: tid 9 below idle gives 0, then 9.
    // If both are 0 the task is idle itself and there is nothing to apply.
    std::uint32_t tid = result.process_thread != nullptr ? result.process_thread->tid : pid_as_tid;
    if (tid == 0) {
        if (pid_as_tid == 0) {
            return;
        }
        tid = pid_as_tid;
    }

    thread_entry_t* new_process_thread = nullptr;
    switch (record->id) {
    case executable_path_id_t::none:
    case executable_path_id_t::kernel: {
        // A process without an executable is a kernel thread, unless it is already known as part
        // of the kernel or of a process with an executable.
        thread_entry_t* live = find_live_thread(timestamp, tid);
        const thread_entry_t* root = live != nullptr ? live->process_root() : nullptr;
        if (live != nullptr && (live->is_kernel() || (root != nullptr && root->executable_path != nullptr))) {
            live->advance_last_seen(timestamp);
            new_process_thread = live;
        }
        else {
            // Pid 0 places the thread below the idle task, which makes it a kernel thread.
            new_process_thread = &get_or_create_task(timestamp, 0, true, tid);
        }
        break;
    }
    case executable_path_id_t::idle:
        CORVANE_FAIL("pid_tid == thread_id_t::idle_or_invalid");
    case executable_path_id_t::invalid:
        CORVANE_FAIL("invalid is not a valid executable_path id");
    default:
        // Pid equal to tid makes this a process of its own before the executable is set, which
        // only a process thread may receive.
        new_process_thread = &get_or_create_task(timestamp, tid, true, tid);
        set_executable_path(*new_process_thread, record);
        break;
    }

    // For pid 40 and tid 42 the executable went to thread 40, so that must be the process thread
    // of 42. For pid 40 and tid 40 it must be the result itself. Two kernel threads may differ.
    const bool same_task = pid_as_tid == task_id.tid;
    if (!((same_task && &result == new_process_thread) ||
          (!same_task && result.process_thread == new_process_thread) ||
          (result.is_kernel() && new_process_thread->is_kernel()))) {
        CORVANE_FAIL("((pid_numeric_t(pid_as_tid) == pid_numeric_t(task_id.tid)) && (&result == &new_process_thread)) || "
                     "((pid_numeric_t(pid_as_tid) != pid_numeric_t(task_id.tid)) && "
                     "(result.get_process_thread() == &new_process_thread)) || "
                     "(result.is_kernel() && new_process_thread.is_kernel())");
    }
}

// Sets or, with null, clears the executable of a process thread, and uses it to complete a
// shortened name. Kernel threads and plain threads must not get one and fail.
void linux_task_state_tracker_t::set_executable_path(thread_entry_t& entry, const executable_path_t* record)
{
    if (record == nullptr) {
        if (!entry.is_process_thread()) {
            CORVANE_FAIL("cannot assign executable path to non-process thread");
        }
        entry.executable_path = nullptr;
        return;
    }
    if (entry.is_kernel()) {
        const std::string message = "Kernel thread " + to_string(entry) + " received executable path " +
                                    analysis::db::write::to_string(record);
        throw assertion_failure_t(message.c_str(), CORVANE_HERE);
    }
    if (!entry.is_process_thread()) {
        CORVANE_FAIL("cannot assign executable path to non-process thread");
    }
    entry.executable_path = record;

    if (entry.name.empty()) {
        return;
    }
    // A bare name (a package) stands for itself whatever its length; a file name is only known to
    // be the source of a name the kernel cut to its 15 characters.
    const bool bare = record->id >= executable_path_id_t::first_interned && record->name_offset == 0;
    const std::string_view candidate = bare ? record->path : record->file_name();
    const bool qualifies = bare || entry.name.size() >= kernel_task_name_length;
    // The name has to be the tail of the candidate. "-running-worker" has 15 characters and
    // becomes "long-running-worker", while "worker" is left alone for a file of that name because
    // it is too short to have been cut.
    if (qualifies && ends_with(candidate, entry.name)) {
        entry.name = candidate;
        // Lets the next mapped file be tested against the new name in add_interned_mapping().
        entry.mapped = false;
    }
    else if (is_cut_pre_initialized(entry.name)) {
        // The placeholder says nothing about the program, so it gives way to the executable's name
        // although the two do not match.
        entry.name = candidate;
    }
}

// Names a thread, preferring the longer form from its process's executable when the given name is
// the tail of it. This is the counterpart of set_executable_path(), so a cut name is completed
// whichever of the two arrives first.
void linux_task_state_tracker_t::set_thread_name(thread_entry_t& entry, std::string name, bool exec)
{
    std::optional<std::string_view> candidate;
    bool qualifies = false;
    if (const thread_entry_t* process = entry.process_root(); process != nullptr) {
        if (process->tid == 0) {
            candidate = "<kernel>";
            qualifies = name.size() >= kernel_task_name_length;
        }
        else if (const executable_path_t* path = process->executable_path; path != nullptr) {
            const bool bare = path->id >= executable_path_id_t::first_interned && path->name_offset == 0;
            candidate = bare ? path->path : path->file_name();
            qualifies = bare || name.size() >= kernel_task_name_length;
        }
    }
    if (candidate && qualifies && ends_with(*candidate, name)) {
        entry.name = *candidate;
    }
    else {
        // A process still called by a cut "<pre-initialized>" learns its program from its new name.
        if (is_cut_pre_initialized(entry.name)) {
            entry.executable_path = pool_.intern(name, false);
        }
        entry.name = std::move(name);
    }
    if (exec) {
        if (!entry.is_process_thread()) {
            CORVANE_FAIL("is_process_thread()");
        }
        // A new program replaces the whole address space, so the old mappings and executable go.
        // The executable stays unknown until a mapped file matches the name.
        entry.mappings.clear();
        entry.executable_path = nullptr;
    }
    // Opens the check in add_interned_mapping() again: after a rename to "render", mapping a file
    // called render makes it the executable.
    entry.mapped = false;
}

void linux_task_state_tracker_t::add_mapping(thread_entry_t& entry,
                                             std::uint64_t page_offset,
                                             std::uint64_t address,
                                             std::uint64_t length,
                                             std::string path)
{
    // A path the pool gives no record for is dropped without an error.
    if (const executable_path_t* record = pool_.intern(std::move(path), false); record != nullptr) {
        add_interned_mapping(entry, page_offset, address, length, *record);
    }
}

void linux_task_state_tracker_t::add_interned_mapping(thread_entry_t& entry,
                                                      std::uint64_t page_offset,
                                                      std::uint64_t address,
                                                      std::uint64_t length,
                                                      const executable_path_t& record)
{
    if (entry.process_thread == nullptr) {
        CORVANE_FAIL("mmap without pid");
    }
    // Mappings are stored on the process thread, so all threads of a process see the same ones.
    thread_entry_t& process = *entry.process_thread;
    if (!process.is_process_thread()) {
        CORVANE_FAIL("is_process_thread()");
    }
    if (length == 0) {
        return;
    }
    // An empty name is excluded because every file name starts with it. Comparing beginnings also
    // matches a cut name: "long-running-wo" finds "long-running-worker".
    if (!process.mapped && !process.name.empty() && record.file_name().starts_with(process.name)) {
        // The first file mapped after a name change that carries the name is the new program.
        process.mappings.clear();
        set_executable_path(process, &record);
    }
    // Set even when the name did not match, so only the first file after a name change is tested.
    // The insertion follows the clearing above, so this mapping is kept.
    process.mapped = true;
    process.mappings.insert(page_offset, address, length, &record);
}

void linux_task_state_tracker_t::apply_linux_maps(std::string_view maps,
                                                  thread_entry_t& entry,
                                                  const linux_maps_parser_t& parser)
{
    for (const auto& line : parser.executable_mappings(maps)) {
        // The parser has dropped inverted ranges, so the subtraction cannot wrap. An empty range
        // gives length 0 and is ignored later.
        add_mapping(entry, line.offset, line.start, line.end - line.start, std::string(line.path));
    }
}

// Applies a snapshot of a task in a fixed order. The fork step creates the entry with its process,
// the name comes before the executable so that a cut name can be completed, and the mappings come
// last because they are stored on the settled process.
void linux_task_state_tracker_t::apply_thread_properties(std::int64_t timestamp,
                                                         const std::optional<task_id_t>& parent,
                                                         const task_id_t& task,
                                                         std::string name,
                                                         std::string executable_path,
                                                         std::string_view maps,
                                                         const linux_maps_parser_t& parser)
{
    const executable_path_t* record = pool_.intern(std::move(executable_path), true);
    thread_entry_t& entry = apply_fork(timestamp, parent, task);
    set_thread_name(entry, std::move(name), false);
    apply_process_properties(timestamp, task, entry, record);
    apply_linux_maps(maps, entry, parser);
}

// Adds mappings to a task without treating it as newly forked. If its process is not known, the
// first usable line fails.
void linux_task_state_tracker_t::apply_thread_linux_maps(std::int64_t timestamp,
                                                         const task_id_t& task,
                                                         std::string_view maps,
                                                         const linux_maps_parser_t& parser)
{
    apply_linux_maps(maps, get_or_create_task(timestamp, task), parser);
}

void linux_task_state_tracker_t::apply_thread_mmap(std::int64_t timestamp,
                                                   const task_id_t& task,
                                                   std::uint64_t page_offset,
                                                   std::uint64_t address,
                                                   std::uint64_t length,
                                                   std::string path)
{
    thread_entry_t& entry = get_or_create_task(timestamp, task);
    if (&entry != idle_thread_ && !entry.is_process_thread() && entry.is_kernel() && task.pid_valid &&
        task.pid == task.tid) {
        // Kernel threads map no files: a task taken for one (its parent looked like the kernel's
        // thread creator) that maps one is a process of its own.
        set_process_thread(entry, entry);
    }
    // The process must be settled by now, or the file would be recorded under the kernel's idle
    // entry.
    add_mapping(entry, page_offset, address, length, std::move(path));
}

// Renames a task, and with exec also starts a new program in it. An exec is accepted only for a
// process thread, so a kernel thread has to be moved out before set_thread_name() checks this.
void linux_task_state_tracker_t::apply_thread_rename(std::int64_t timestamp,
                                                     const task_id_t& task,
                                                     std::string name,
                                                     bool exec)
{
    thread_entry_t& entry = get_or_create_task(timestamp, task);
    if (&entry == idle_thread_) {
        // The idle task is never renamed and never runs a program: a name naming tid 0 comes from a
        // task the recording cannot see, and the kernel's name and mappings stay.
        return;
    }
    // A kernel thread that runs a program becomes a process of its own.
    if (exec && entry.is_kernel()) {
        set_process_thread(entry, entry);
    }
    set_thread_name(entry, std::move(name), exec);
}

}
