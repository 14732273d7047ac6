#pragma once

#include "analysis/db/virtual_machine_metadata.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "jitdump/jitted_code_map.hpp"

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

private:
    const jitdump::jitted_code_map_t* code_map_;
    const model::generic_process_model_t* process_model_;
    const db::virtual_machine_metadata_map_t* virtual_machines_;
};

}
