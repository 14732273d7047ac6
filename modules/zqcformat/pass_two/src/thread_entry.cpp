/*
 * Answers questions about a thread by following its process_thread links, and renders the entry as
 * text. A link may be null or point back to the entry itself, and either one ends a walk. A longer
 * cycle could keep the walks going forever, so links have to lead to one of those two ends.
 */
#include "zqcformat/pass_two/thread_entry.hpp"

#include "analysis/db/write/executable_path_pool.hpp"
#include "core/assertion_failure.hpp"

namespace corvane::zqcformat::pass_two {

bool thread_entry_t::is_kernel() const noexcept
{
    // The tid is tested before the link, so an entry with tid 0 counts as kernel whatever it links
    // to, and so does a thread whose process has tid 0.
    for (const thread_entry_t* entry = this;; entry = entry->process_thread) {
        if (entry->tid == 0) {
            return true;
        }
        if (entry->process_thread == nullptr || entry->process_thread == entry) {
            return false;
        }
    }
}

const thread_entry_t* thread_entry_t::process_root() const noexcept
{
    const thread_entry_t* entry = this;
    // Only an entry that links to itself is a root; a chain that runs into null gives null.
    while (entry != nullptr && entry->process_thread != entry) {
        entry = entry->process_thread;
    }
    return entry;
}

std::string thread_entry_t::display_name() const
{
    // An unnamed thread that is not a process thread keeps its empty name; the substitutes below
    // are for process threads.
    if (!name.empty() || !is_process_thread()) {
        return name;
    }
    if (tid == 0) {
        return "<kernel>";
    }
    return executable_path == nullptr ? std::string() : std::string(executable_path->file_name());
}

void thread_entry_t::advance_last_seen(std::int64_t timestamp)
{
    const std::int64_t last_seen_timestamp = last_seen;
    // Equal timestamps pass; only a step backwards fails.
    CORVANE_CHECK(timestamp >= last_seen_timestamp);
    last_seen = timestamp;
}

std::string to_string(const thread_entry_t& entry)
{
    std::string text = "{ utid=";
    if (entry.utid == unique_thread_id_t::idle) {
        text += "idle";
    }
    else if (entry.utid == unique_thread_id_t::system_wide) {
        text += "system_wide";
    }
    else {
        text += std::to_string(static_cast<std::uint64_t>(entry.utid));
    }
    text += ", vmuid=" + std::to_string(entry.vm_uid);
    text += ", tid=" + std::to_string(entry.tid);
    text += ", name=" + entry.display_name();
    text += ", exe=";
    // The executable is taken from the process root, not from this thread's own field, and a
    // kernel root gets the fixed kernel record.
    const thread_entry_t* process = entry.process_root();
    if (process != nullptr && process->is_kernel()) {
        text += analysis::db::write::to_string(&analysis::db::write::executable_path_pool_t::kernel_record);
    }
    else if (process != nullptr && process->executable_path != nullptr) {
        text += analysis::db::write::to_string(process->executable_path);
    }
    else {
        text += "<nullptr>";
    }
    if (entry.process_thread == nullptr) {
        text += ", process=<nullptr>";
    }
    else if (entry.is_process_thread()) {
        text += ", process=this";
    }
    else {
        text += ", process=" + to_string(*entry.process_thread);
    }
    text += " }";
    return text;
}

}
