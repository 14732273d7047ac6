/*
 * Writes the metadata files of a database folder in an order that leaves the state for last. The
 * files describing devices, counters, paths, processes, symbols, warnings and machines come first,
 * then the caller's callback finishes the database itself. The state and the summary follow only
 * when the replay ran to its end, so a folder with a state is one whose earlier steps all went
 * through.
 */
#include "zqcformat/generation/db_folder_metadata.hpp"

#include "analysis/db/write/application_mode.hpp"
#include "analysis/db/write/applications_metadata_writer.hpp"
#include "analysis/db/write/counters_metadata_writer.hpp"
#include "analysis/db/write/device_metadata_writer.hpp"
#include "analysis/db/write/executable_paths_metadata_writer.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"
#include "analysis/db/write/save_metadata_document.hpp"
#include "analysis/db/write/state_metadata_writer.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"
#include "analysis/db/write/warnings_metadata_writer.hpp"

#include <tinyxml2.h>

namespace corvane::zqcformat::capture::detail {
namespace {

namespace write = corvane::analysis::db::write;

// The cluster names and the devices are dereferenced unconditionally and must be set, unlike
// spe_targets and counter_metadata, which may be null.
void write_devices(const db_folder_metadata_t& metadata)
{
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("devices");
    document.InsertEndChild(root);
    write::write_device_metadata(*root, *metadata.cluster_names, *metadata.devices);
    write::save_metadata_document(document, metadata.db_folder, "devices.xml");
}

/// Every SPE description of the capture with the (machine, CPU) pairs that used it.
spe_target_description_mapping_t spe_description_mapping(const db_folder_metadata_t& metadata)
{
    // Null targets give an empty mapping, so the counters writer is called the same way with or
    // without SPE data.
    return metadata.spe_targets != nullptr ? metadata.spe_targets->build() : spe_target_description_mapping_t{};
}

/// The host's counter elements, then the capture-wide part with the SPE descriptions.
void write_counters(const db_folder_metadata_t& metadata)
{
    tinyxml2::XMLDocument document;
    auto* root = document.NewElement("counters");
    document.InsertEndChild(root);
    // Without counter metadata the root stays empty at this point, and the capture-wide part below
    // is still written.
    if (metadata.counter_metadata != nullptr) {
        write::db_counter_metadata_writer_t::write(*root, *metadata.counter_metadata);
    }
    // The document goes to this writer together with the folder, so there is no separate
    // save_metadata_document call as there is for the devices.
    write::write_counters_metadata(document, spe_description_mapping(metadata), metadata.db_folder);
}

/// The application-mode machines as the writers take them: an ordered map by machine.
std::map<std::uint64_t, bool> application_mode_entries(const std::set<std::uint64_t>& machines)
{
    // Machines outside the set get no entry rather than a false one: the set {0, 3} becomes {0:
    // true, 3: true}, and an empty set an empty map.
    std::map<std::uint64_t, bool> entries;
    for (const std::uint64_t machine : machines) {
        entries.emplace(machine, true);
    }
    return entries;
}

}

// An exception from finish_database passes to the caller and skips the state, which leaves the
// folder recognisably incomplete.
void write_db_folder_metadata(const db_folder_metadata_t& metadata, const std::function<void()>& finish_database,
                              bool replay_completed)
{
    write_devices(metadata);
    write_counters(metadata);
    write::write_executable_paths_metadata(*metadata.paths, *metadata.referenced_paths, metadata.db_folder);
    write::write_applications_metadata(*metadata.process_model, metadata.db_folder);
    write::write_kernel_symbols_metadata(metadata.kernel_symbols, metadata.db_folder);
    write::write_warnings_metadata(*metadata.setup_warnings, metadata.capture_warnings, metadata.db_folder);
    const std::map<std::uint64_t, bool> appmode = application_mode_entries(*metadata.application_mode_vms);
    write::write_virtual_machines_metadata(metadata.timesync, write::primary_machine_in_application_mode(appmode),
                                           metadata.db_folder);

    // A database whose last blocks did not reach the disk must never be marked complete.
    finish_database();
    // A replay that was cut short keeps the files written so far but gets neither state nor
    // summary.
    if (!replay_completed) {
        return;
    }
    write::write_state_metadata(metadata.db_folder, metadata.target_name, metadata.timesync.duration,
                                write::has_application_mode(appmode));
    corvane::analysis::write_summary_txt(metadata.db_folder, metadata.timesync.duration, *metadata.devices,
                                         metadata.clocks, *metadata.attributes, *metadata.metadata_entries);
}

}
