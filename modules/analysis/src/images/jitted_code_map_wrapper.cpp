/*
 * Finds the jitted function that a sample's address belongs to. The sampled thread is resolved to
 * its process's pid, the sample time is converted to the clock of the jitdump records through the
 * offsets of the sample's machine, and the code map is then searched by pid, time and address. A
 * thread, process or machine that is not known gives null, as does a process with pid 0.
 */
#include "analysis/images/jitted_code_map_wrapper.hpp"

#include "core/duration.hpp"
#include "core/log_record.hpp"

namespace corvane::analysis::images {

const jitdump::jitted_code_record_t* jitted_code_map_wrapper_t::find_jitted_code(unique_thread_id_t thread,
                                                                                 std::uint64_t vm,
                                                                                 std::int64_t sample_time,
                                                                                 std::uint64_t address) const
{
    const auto process_it = process_model_->get_utid_to_upid().find(thread);
    if (process_it == process_model_->get_utid_to_upid().end()) {
        return nullptr;
    }
    const auto& processes = process_model_->get_processes();
    const auto process = processes.find(process_it->second);
    if (process == processes.end() || process->second.pid == 0) {
        return nullptr;
    }
    const auto machine = virtual_machines_->find(vm);
    if (machine == virtual_machines_->end()) {
        return nullptr;
    }
    // Times wrap as the machine's clock arithmetic does.
    const std::uint64_t since_clock_start = static_cast<std::uint64_t>(sample_time) + machine->second.start_offset;
    // This test must come before the subtraction below, which would otherwise wrap to a huge time.
    if (machine->second.base > since_clock_start) {
        // One odd sample before the clock base has no jitted code; it must not end the report.
        if (logging::threshold_admits(logging::log_level_t::debug)) {
            logging::log_record_t record(logging::log_level_t::debug, CORVANE_HERE);
            record.stream() << "No jitted code for a sample before its machine's clock base: delta: ";
            logging::write_signed_duration(record.stream(), sample_time) << " start: ";
            logging::write_duration(record.stream(), machine->second.start_offset) << " base: ";
            logging::write_duration(record.stream(), machine->second.base);
        }
        return nullptr;
    }
    // For example, sample time 50, start offset 1000, base 900 and monotonic offset 300 give 1050
    // - 900 + 300 = 450.
    const std::uint64_t jitdump_time = since_clock_start - machine->second.base + machine->second.monotonic_offset;
    return code_map_->find(process->second.pid, jitdump_time, address);
}

}
