#pragma once

// The thread and process model of one machine during pass two. The sorted event consumer calls it,
// in time order, for every event that names a task; the database writer takes the unique thread
// ids from it, and at the end the process model of applications.xml is built from its entries.

#include "analysis/db/executable_path.hpp"
#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/write/executable_path_pool.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_two/thread_entry.hpp"
#include "zqcformat/pass_two/thread_id_table.hpp"
#include "zqcformat/pass_two/unique_thread_id_allocator.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvane::zqcformat::pass_two {

class linux_maps_parser_t;

class linux_task_state_tracker_t {
public:
    using executable_path_t = analysis::db::executable_path_t;
    using executable_path_pool_t = analysis::db::write::executable_path_pool_t;
    using referenced_paths_t = std::unordered_set<executable_path_id_t>;
    using thread_map_t = std::map<unique_thread_id_t, thread_entry_t>;

    /// A thread id seen again this long after its thread exited belongs to a new thread.
    static constexpr std::int64_t tid_reuse_delay = 999'999'999;

    /// Starts with the idle thread (tid 0, utid 0, first and last seen -1), its own process.
    linux_task_state_tracker_t(std::uint64_t vm_uid,
                               executable_path_pool_t& pool,
                               referenced_paths_t& referenced_paths,
                               unique_thread_id_allocator_t& allocator);
    linux_task_state_tracker_t(const linux_task_state_tracker_t&) = delete;
    linux_task_state_tracker_t& operator=(const linux_task_state_tracker_t&) = delete;

    /// The live entry of tid at timestamp, created (with the next utid) when there is none, linked
    /// to the process thread of pid when pid_valid (that one created first when needed), and seen
    /// at timestamp. tid 0 always gives the idle thread.
    thread_entry_t& get_or_create_task(std::int64_t timestamp, std::uint32_t pid, bool pid_valid, std::uint32_t tid);
    thread_entry_t& get_or_create_task(std::int64_t timestamp, const task_id_t& task)
    {
        return get_or_create_task(timestamp, task.pid, task.pid_valid, task.tid);
    }

    /// The entry of tid at timestamp unless it has none or its thread exited more than
    /// tid_reuse_delay before (an exit at a negative time: before every non-negative timestamp).
    thread_entry_t* find_live_thread(std::int64_t timestamp, std::uint32_t tid);

    /// The entry of utid ("it != utid_to_thread.end()" when there is none).
    thread_entry_t& thread_of(unique_thread_id_t utid);

    /// The idle thread: tid 0, the kernel process, whose mappings hold the kernel's.
    thread_entry_t& idle_thread() noexcept { return *idle_thread_; }

    /// Every entry by utid, dead ones included.
    const thread_map_t& threads() const noexcept { return utid_to_thread; }

    executable_path_pool_t& pool() noexcept { return pool_; }
    /// The ids of executable paths the database refers to; the consumer adds to it.
    referenced_paths_t& referenced_paths() noexcept { return referenced_paths_; }
    std::uint64_t vm_uid() const noexcept { return vm_uid_; }

    // One operation per kind of thread event, as the sorted consumer's handlers call them.

    /// A fork: the child placed under its process, or under process 0 when the parent is a kernel
    /// thread; it inherits the parent's display name when it has none, and a child process the
    /// executable and the mappings of the parent's process. A child of the idle task is a process
    /// of its own without the kernel's mappings; when such a process, still without a program or
    /// mappings, forks another process, it is the kernel's thread creator and joins process 0 with
    /// that child. A fork naming tid 0 as the child leaves the idle task alone.
    thread_entry_t& apply_fork(std::int64_t timestamp, const std::optional<task_id_t>& parent, const task_id_t& child);

    /// What the capture's process table said of a task: fork, name, executable and /proc maps.
    void apply_thread_properties(std::int64_t timestamp,
                                 const std::optional<task_id_t>& parent,
                                 const task_id_t& task,
                                 std::string name,
                                 std::string executable_path,
                                 std::string_view maps,
                                 const linux_maps_parser_t& parser);

    void apply_thread_linux_maps(std::int64_t timestamp,
                                 const task_id_t& task,
                                 std::string_view maps,
                                 const linux_maps_parser_t& parser);

    /// An executable mapping of the task's process; a path that names no file adds nothing. A
    /// process thread taken for a kernel thread becomes a process of its own first.
    void apply_thread_mmap(std::int64_t timestamp,
                           const task_id_t& task,
                           std::uint64_t page_offset,
                           std::uint64_t address,
                           std::uint64_t length,
                           std::string path);

    /// A name change; with exec the thread starts a new program: a kernel thread becomes its own
    /// process first, and the process loses its executable and mappings. A rename of tid 0, the
    /// idle task, changes nothing.
    void apply_thread_rename(std::int64_t timestamp, const task_id_t& task, std::string name, bool exec);

    // The rules the operations above are made of.

    /// Links entry to process (tid 0 only to itself); a kernel thread that is not a process
    /// thread stands for its own process thread. A user thread that is not a process thread is
    /// refused.
    void set_process_thread(thread_entry_t& entry, thread_entry_t& process);

    /// Places the process thread of a properties event, given its interned executable (null:
    /// nothing to do).
    void apply_process_properties(std::int64_t timestamp,
                                  const task_id_t& task,
                                  thread_entry_t& entry,
                                  const executable_path_t* record);

    /// Gives a process thread its executable (null: none). A kernel thread never gets one. A
    /// name that is the tail of the executable's name (at least 15 characters, the kernel's limit
    /// on task names, unless the path is a bare name) is completed to the whole name.
    void set_executable_path(thread_entry_t& entry, const executable_path_t* record);

    /// Renames entry; a name cut to the kernel's 15 characters is completed from the process's
    /// executable when that ends with it.
    void set_thread_name(thread_entry_t& entry, std::string name, bool exec);

    /// Adds an executable mapping to the process of entry ("mmap without pid" when it has none).
    /// The first mapping after a name change whose file name begins with the process's name
    /// becomes the process's executable and drops the mappings collected before.
    void add_mapping(thread_entry_t& entry,
                     std::uint64_t page_offset,
                     std::uint64_t address,
                     std::uint64_t length,
                     std::string path);

    /// add_mapping for a path interned before (the kernel's ranges on the idle thread).
    void add_interned_mapping(thread_entry_t& entry,
                              std::uint64_t page_offset,
                              std::uint64_t address,
                              std::uint64_t length,
                              const executable_path_t& record);

    /// add_mapping for every executable line of /proc maps text.
    void apply_linux_maps(std::string_view maps, thread_entry_t& entry, const linux_maps_parser_t& parser);

private:
    /// Whether forker, forking child, shows itself to be the kernel's thread creator.
    static bool forks_kernel_threads(const thread_entry_t& forker, const task_id_t& child) noexcept;

    thread_entry_t& create_thread(std::int64_t timestamp, std::uint32_t tid);

    /// The latest thread of each tid: every event looks its task up here. Entries live in
    /// utid_to_thread, whose nodes never move.
    thread_id_table_t tid_to_thread;
    thread_map_t utid_to_thread;
    executable_path_pool_t& pool_;
    referenced_paths_t& referenced_paths_;
    unique_thread_id_allocator_t& allocator_;
    std::uint64_t vm_uid_;
    thread_entry_t* idle_thread_ = nullptr;
};

}
