#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/db/kernel_symbols_metadata.hpp"
#include "captures/capture_directory.hpp"
#include "core/executor_interface.hpp"

#include <optional>
#include <set>
#include <string>

namespace corvane::analysis::db::read {

/// Reads the whole metadata set of the capture's database folder back, as a check that it is
/// complete and consistent, and returns the executable paths the database references (the
/// images to collect and analyse), in byte-wise order. Nothing is read, and the set is empty,
/// when the folder holds no valid state.xml. Otherwise reads counters.xml, executable_paths.xml,
/// kernel-symbols.xml, virtual-machines.xml and applications.xml in that order and lets the
/// first reader's exception pass unchanged: unreadable_metadata_file_t for a file that is there
/// but cannot be read or parsed, else the reader's own error after a line at error level that
/// names the file.
std::set<std::string> read_db_metadata(const capture_directory_t& capture);

/// Reads the metadata set of the capture's database folder once, whose state.xml was read as
/// state: the same files in the same order with the same errors as read_db_metadata. With an
/// executor that runs tasks side by side, kernel-symbols.xml is read on it beside the others.
/// Given the table that kernel-symbols.xml reads back as (generation knows it), the set takes it
/// and that file is not read.
db_metadata_t read_db_metadata_set(const capture_directory_t& capture, state_metadata_t state,
                                   executor_interface_t* executor = nullptr,
                                   std::optional<kernel_symbols_metadata_t> kernel_symbols = std::nullopt);

/// The executable paths the set references, in byte-wise order.
std::set<std::string> referenced_executable_paths(const executable_path_map_t& paths);

}
