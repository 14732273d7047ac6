#pragma once

#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/key_timestamp_map.hpp"
#include "zqcformat/pass_two/perf_instance_ids.hpp"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace corvane::ds::ftrace {
class tracepoint_format_registry_t;
}

namespace corvane::zqcformat::capture::detail {
class tracepoint_counter_series_mapper_t;
class vm_spe_target_description_mapper_t;
}

namespace corvane::zqcformat::pass_two {

class kernel_tracepoint_processor_t;
class spe_data_processor_t;

/// What the perf decoders of pass two carry from record to record for one machine, for the whole
/// of pass two: nothing is reset between blocks or data files.
struct perf_pass_two_state_t {
    /// The last time of each CPU, for records without a time of their own.
    state::key_timestamp_map_t cpu_times;
    perf_instance_ids_t instance_ids;
    /// Instances currently throttled.
    std::unordered_set<std::uint64_t> throttled;
    /// Instances unthrottled since their last sample.
    std::unordered_set<std::uint64_t> unthrottled;
    /// The last group read value of each instance.
    std::unordered_map<std::uint64_t, std::uint64_t> previous_group_values;
    /// CPUs for which a context switch was queued.
    std::unordered_set<std::uint32_t> seen_switch_cpus;
    /// The next task announced by the last cpu-wide switch-out on each CPU.
    std::unordered_map<std::uint32_t, task_id_t> switch_out_next_tasks;
    /// The same for the switch records of SPE attributes, which feed the SPE timelines instead.
    std::unordered_map<std::uint32_t, task_id_t> spe_switch_out_next_tasks;
    /// Where the switch, AUX and ITRACE_START records of SPE attributes go; without them (a
    /// machine with no SPE data) those records are only timed.
    spe_data_processor_t* spe = nullptr;
    capture::detail::vm_spe_target_description_mapper_t* spe_targets = nullptr;
    /// The machine's tracepoint formats; without them no sample is read as a tracepoint record.
    const ds::ftrace::tracepoint_format_registry_t* tracepoint_formats = nullptr;
    /// Where the records of tracepoint samples go; without it they are only counted.
    kernel_tracepoint_processor_t* tracepoints = nullptr;
    /// The capture counters bound to tracepoints, which tell the tracepoints that give values.
    const capture::detail::tracepoint_counter_series_mapper_t* tracepoint_counters = nullptr;
};

}
