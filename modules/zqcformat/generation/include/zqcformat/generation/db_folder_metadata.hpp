#pragma once

#include "analysis/capture_metadata_entry.hpp"
#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/kernel_symbol_entry.hpp"
#include "analysis/db/write/db_counter_metadata_writer.hpp"
#include "analysis/db/write/device_cpu_entry.hpp"
#include "analysis/db/write/executable_path_pool.hpp"
#include "analysis/db/write/timesync_info.hpp"
#include "analysis/model/generic_process_model.hpp"
#include "analysis/target_clock_summary.hpp"
#include "analysis/write_summary_txt.hpp"
#include "zqcformat/capture/detail/spe_target_description_mapper.hpp"
#include "zqcformat/events/warning.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

namespace corvane::zqcformat::capture::detail {

/// What the metadata files of a generated database folder say, gathered after pass two.
struct db_folder_metadata_t {
    boost::filesystem::path db_folder;
    const std::map<std::uint32_t, std::string>* cluster_names = nullptr;
    const corvane::analysis::db::write::device_machines_t* devices = nullptr;
    const corvane::analysis::db::write::executable_path_pool_t* paths = nullptr;
    const std::unordered_set<corvane::executable_path_id_t>* referenced_paths = nullptr;
    const corvane::analysis::model::generic_process_model_t* process_model = nullptr;
    std::span<const corvane::analysis::db::kernel_symbol_entry_t> kernel_symbols;
    /// The capture daemon's own warnings, then the ones found while decoding.
    const std::set<std::pair<std::string, std::string>>* setup_warnings = nullptr;
    std::span<const corvane::analysis::warning_t> capture_warnings;
    corvane::analysis::db::write::timesync_info_t timesync;
    /// The machines that were not recorded system-wide.
    const std::set<std::uint64_t>* application_mode_vms = nullptr;
    std::string target_name;
    std::optional<corvane::analysis::target_clock_summary_t> clocks;
    const corvane::analysis::machine_attributes_t* attributes = nullptr;
    const corvane::analysis::capture_metadata_entries_t* metadata_entries = nullptr;
    /// The host's counters as pass two's streams hold them; written into counters.xml before the
    /// database is finished, while the streams are alive. None: no counter elements.
    const corvane::analysis::db::write::db_counter_metadata_inputs_t* counter_metadata = nullptr;
    /// Which CPUs used which SPE description; none: no description lists a CPU.
    const vm_spe_target_description_mapper_t* spe_targets = nullptr;
};

/// Writes the metadata files of the folder in their fixed order: devices.xml, counters.xml,
/// executable_paths.xml, applications.xml, kernel-symbols.xml, warnings.xml and
/// virtual-machines.xml. Then finish_database completes the database files (every stream's
/// last block written, the files closed; it throws when a write failed). Only a completed replay
/// gets state.xml, the mark of a reusable folder, and summary.txt after it. Any error leaves the
/// folder without state.xml.
void write_db_folder_metadata(const db_folder_metadata_t& metadata, const std::function<void()>& finish_database,
                              bool replay_completed);

}
