#pragma once

#include "zqcformat/events/sample_classification.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// One counter value read with a backtrace sample.
struct backtrace_counter_value_t {
    std::uint32_t counter_key = 0;
    std::int64_t value = 0;
    friend constexpr bool operator==(const backtrace_counter_value_t&, const backtrace_counter_value_t&) = default;
};

template <class Task, class Registers>
struct thread_backtrace_event_t {
    sample_classification_t kind = sample_classification_t::timer;
    std::uint32_t switch_state = 0;
    std::uint32_t cpu = 0;
    Task task;
    /// Empty, or a perf context marker followed by return addresses (and further markers).
    std::vector<std::uint64_t> call_chain;
    Registers registers;
    std::vector<backtrace_counter_value_t> values;
};

template <class Task>
struct thread_context_switch_event_t {
    /// The task switched in.
    Task task;
    std::uint32_t cpu = 0;
    /// 1 when the task switched out was preempted.
    std::uint32_t preempted = 0;
};

template <class Task>
struct thread_exit_event_t {
    Task task;
};

template <class Task>
struct thread_fork_event_t {
    std::optional<Task> parent;
    Task child;
};

template <class Task>
struct thread_linux_maps_event_t {
    Task task;
    /// In the format of /proc/<pid>/maps.
    std::string maps;
};

template <class Task>
struct thread_mmap_event_t {
    Task task;
    /// File offset of the mapping start.
    std::uint64_t page_offset = 0;
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    std::string path;
};

template <class Task>
struct thread_properties_event_t {
    std::optional<Task> parent;
    Task task;
    std::string name;
    std::string executable_path;
    std::string maps;
};

template <class Task>
struct thread_rename_event_t {
    Task task;
    std::string name;
    /// The new name comes from an exec.
    bool exec = false;
};

}
