#pragma once

// Kernel tracepoint records of perf samples (and of the binary ftrace channel) become pass-two
// events: scheduler switches, idle changes, CPU frequencies, trace markers, the GPU driver's
// software counters, the capture daemon's own annotation and counter tracepoints, and values of
// capture counters bound to a tracepoint field.

#include "analysis/model/context_switch_reason.hpp"
#include "core/base_counter.hpp"
#include "data-source/ftrace/tracepoint_format.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_two/gpu_software_counter_names.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::zqcformat::capture::detail {
class counter_entries_t;
class cpufreq_counter_series_mapper_t;
class tracepoint_counter_series_mapper_t;
}

namespace corvane::zqcformat::pass_two {

/// Why a thread left its CPU, as the scheduler records carry it.
using context_switch_reason_t = ::corvane::analysis::model::context_switch_reason_t;

/// The layout of the kernel's task state bits, by kernel version: 0 up to 3.8, 1 up to 4.1, 2 up
/// to 4.7, 3 up to 4.13, 4 for 4.14, 5 from 4.15 on, 6 when the version is unknown.
std::uint32_t kernel_state_layout(bool known, std::uint32_t major, std::uint32_t minor) noexcept;

/// The reason a sched_switch record's prev_state gives under a state layout.
context_switch_reason_t map_prev_state(std::uint32_t layout, std::uint64_t prev_state) noexcept;

/// The text of a string field; a missing field or one of another type is an assertion failure.
std::string read_field(const ds::ftrace::tracepoint_format_t& format, std::string_view name,
                       std::span<const std::byte> record);

/// What a record tells its caller: the capture counter it is an occurrence of, when that counter
/// counts hits, and the switch state of a sched_switch record.
struct tracepoint_result_t {
    std::optional<std::uint32_t> counter_key;
    std::optional<std::uint32_t> switch_state;

    friend bool operator==(const tracepoint_result_t&, const tracepoint_result_t&) = default;
};

/// One machine's kernel tracepoint processing, for the whole of pass two.
class kernel_tracepoint_processor_t {
public:
    /// Counters defined during pass two, by (key, key kind); the database sink's table.
    using dynamic_counter_definitions_t = std::map<std::pair<std::uint32_t, std::uint32_t>, base_counter_t>;
    /// Takes the text of a trace marker ("print" record): time, pid, pid valid, tid, marker.
    using marker_handler_t =
        std::function<void(state::delta_timestamp_t, std::uint32_t, bool, std::uint32_t, std::string_view)>;

    struct collaborators_t {
        pass_two_enqueuer_t& output;
        const capture::detail::counter_entries_t& counters;
        const capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters;
        const capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies;
        dynamic_counter_definitions_t& dynamic_counter_definitions;
        /// Empty: trace markers are dropped.
        marker_handler_t markers;
    };

    /// `use_sched_switch`: sched_switch samples carry the scheduler's switches (no perf
    /// context-switch records take their place).
    kernel_tracepoint_processor_t(collaborators_t collaborators, std::uint32_t state_layout, bool use_sched_switch);

    /// One raw record of the format's tracepoint at t on cpu. `task` is the perf sample's task, or
    /// for ftrace records the record's common_pid as thread.
    tracepoint_result_t process(state::delta_timestamp_t t, std::uint32_t cpu, const std::optional<task_id_t>& task,
                                const ds::ftrace::tracepoint_format_t& format, std::span<const std::byte> record,
                                bool from_ftrace);

    /// An idle entry at a level (state) or an idle exit (0xffffffff) on the cpu.
    void emit_idle(state::delta_timestamp_t t, std::uint32_t cpu, std::uint32_t state);

    /// A user-defined counter record, which carries its definition in every record.
    void process_custom_counter(state::delta_timestamp_t t, std::uint32_t cpu,
                                const ds::ftrace::tracepoint_format_t& format, std::span<const std::byte> record);

    [[nodiscard]] const gpu_software_counter_names_t& gpu_counters() const noexcept { return gpu_; }

private:
    void process_daemon_tracepoint(std::string_view name, state::delta_timestamp_t t, std::uint32_t cpu,
                                   const ds::ftrace::tracepoint_format_t& format, std::span<const std::byte> record);

    collaborators_t with_;
    std::uint32_t layout_;
    bool use_sched_switch_;
    std::map<std::pair<std::string, std::string>, std::uint32_t> custom_counters_;
    std::map<std::string, std::uint32_t, std::less<>> text_channels_;
    std::unordered_map<std::uint32_t, std::uint64_t> total_pages_;
    std::map<std::uint32_t, std::vector<bool>> idle_levels_;
    gpu_software_counter_names_t gpu_;
};

}
