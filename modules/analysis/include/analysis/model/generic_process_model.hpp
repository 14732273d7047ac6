#pragma once

#include "analysis/model/unique_process_id.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

namespace corvane::analysis::model {

/// The processes and threads of one capture with their lifetimes, in nanoseconds since the
/// capture start.
class generic_process_model_t {
public:
    /// A time not known yet (first time) and a thread alive at the end of the capture (last time).
    static constexpr std::int64_t unknown_first_time = -1;
    static constexpr std::int64_t alive_at_end = std::numeric_limits<std::int64_t>::max();

    struct thread_t {
        std::int32_t tid = 0;
        std::string name;
        std::int64_t first_time = unknown_first_time;
        std::int64_t last_time = alive_at_end;
        bool kernel = false;
        bool idle = false;
        /// The thread was never written to the capture database.
        bool hidden = false;
    };

    struct process_t {
        std::uint64_t vm_uid = 0;
        /// -1 for the kernel process, 0 for the idle process.
        std::int32_t pid = 0;
        std::string name;
        /// The earliest first time and the latest last time of the threads; -1 without threads.
        std::int64_t first_time = unknown_first_time;
        std::int64_t last_time = unknown_first_time;
        std::unordered_map<unique_thread_id_t, thread_t> threads;
    };

    using process_map_t = std::unordered_map<unique_process_id_t, process_t>;

    void add_process(unique_process_id_t upid, std::uint64_t vm_uid, std::int32_t pid, std::string name);

    /// Adds a thread to a process added before and widens the process's lifetime to cover it.
    void add_thread(unique_process_id_t upid,
                    unique_thread_id_t utid,
                    std::int32_t tid,
                    bool kernel,
                    bool idle,
                    bool hidden,
                    std::string name,
                    std::int64_t first_time,
                    std::int64_t last_time);

    const process_map_t& get_processes() const noexcept { return processes; }
    const std::unordered_map<unique_thread_id_t, unique_process_id_t>& get_utid_to_upid() const noexcept
    {
        return utid_to_upid;
    }

private:
    process_map_t processes;
    std::unordered_map<unique_thread_id_t, unique_process_id_t> utid_to_upid;
};

}
