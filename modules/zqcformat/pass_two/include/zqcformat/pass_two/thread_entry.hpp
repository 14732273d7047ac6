#pragma once

#include "analysis/db/executable_path.hpp"
#include "analysis/db/write/executable_path_map.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::zqcformat::pass_two {

/// One lifetime of one thread as pass two sees it. A thread id reused by the kernel gets a new
/// entry; the old one stays, so pointers to entries stay valid for the tracker's life.
struct thread_entry_t {
    /// Process threads only; null for none.
    const analysis::db::executable_path_t* executable_path = nullptr;
    /// The entry of the thread's process thread, this entry for a process thread, null while the
    /// process is not known.
    thread_entry_t* process_thread = nullptr;
    /// The process's executable mappings; used on process threads.
    analysis::db::write::executable_path_map_t mappings;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> exit_time;
    std::string name;
    std::int64_t first_seen = 0;
    std::int64_t last_seen = 0;
    unique_thread_id_t utid = unique_thread_id_t::idle;
    std::uint64_t vm_uid = 0;
    std::uint32_t tid = 0;
    /// Cleared by every name change and set by every mapping the process gets: while clear, the
    /// next mapping may turn out to be the process's executable.
    bool mapped = true;
    /// Set by every handler that writes a record naming this thread.
    bool referenced = false;
    /// Forked by the idle task: init or the kernel's thread creator, told apart by what it forks.
    bool forked_by_idle = false;

    bool is_process_thread() const noexcept { return process_thread == this; }

    /// Whether the walk along process links, from this entry to a missing link or a self link,
    /// meets the idle or kernel task (tid 0).
    bool is_kernel() const noexcept;

    /// The first self-linked entry along the process links from this one; null when a link is
    /// missing on the way.
    const thread_entry_t* process_root() const noexcept;

    /// The name, else for a process thread the file name of its executable ("<kernel>" for tid 0).
    std::string display_name() const;

    /// Moves last_seen to timestamp; a thread never goes back in time
    /// ("timestamp >= last_seen_timestamp").
    void advance_last_seen(std::int64_t timestamp);
};

/// The entry as assertion messages show it: "{ utid=..., vmuid=..., tid=..., name=..., exe=...,
/// process=... }", the process printed in full unless it is the entry itself ("this") or missing.
std::string to_string(const thread_entry_t& entry);

}
