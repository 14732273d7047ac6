#pragma once

#include "analysis/db/virtual_machine_metadata.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "jitdump/jitted_code_map.hpp"

#include <cstdint>

namespace corvane::analysis::images {

/// The read-only view through which the report tasks reach a capture's jitted code. It refers to
/// its parts and must not outlive them.
class jitted_code_map_wrapper_t {
public:
    jitted_code_map_wrapper_t(const jitdump::jitted_code_map_t& code_map,
                              const model::generic_process_model_t& process_model,
                              const db::virtual_machine_metadata_map_t& virtual_machines) noexcept
        : code_map_(&code_map), process_model_(&process_model), virtual_machines_(&virtual_machines)
    {
    }

    const jitdump::jitted_code_map_t& code_map() const noexcept { return *code_map_; }
    const model::generic_process_model_t& process_model() const noexcept { return *process_model_; }
    const db::virtual_machine_metadata_map_t& virtual_machines() const noexcept { return *virtual_machines_; }

    /// The jitted code that held address at the sample time (nanoseconds since the capture
    /// start) in the process of thread, or null: for a thread without a known process or pid,
    /// a machine without a time frame, and a sample time before the machine's clock base.
    const jitdump::jitted_code_record_t* find_jitted_code(unique_thread_id_t thread,
                                                          std::uint64_t vm,
                                                          std::int64_t sample_time,
                                                          std::uint64_t address) const;

private:
    const jitdump::jitted_code_map_t* code_map_;
    const model::generic_process_model_t* process_model_;
    const db::virtual_machine_metadata_map_t* virtual_machines_;
};

}
