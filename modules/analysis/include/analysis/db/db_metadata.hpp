#pragma once

#include "analysis/db/counters_metadata.hpp"
#include "analysis/db/executable_path_map.hpp"
#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/db/state_metadata.hpp"
#include "analysis/db/virtual_machine_metadata.hpp"
#include "analysis/model/generic_process_model.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db {

/// The metadata files of a capture database folder as read back from disk.
struct db_metadata_t {
    /// The database folder.
    boost::filesystem::path db;
    state_metadata_t state;
    counters_metadata_t counters;
    executable_path_map_t executable_paths;
    kernel_symbols_metadata_t kernel_symbols;
    virtual_machine_metadata_map_t virtual_machines;
    model::generic_process_model_t process_model;
};

}
