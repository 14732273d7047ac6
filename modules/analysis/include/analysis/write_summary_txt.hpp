#pragma once

#include "analysis/capture_metadata_entry.hpp"
#include "analysis/db/write/device_cpu_entry.hpp"
#include "analysis/target_clock_summary.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane::analysis {

/// Attribute key -> value, per machine (vm_uid_t).
using machine_attributes_t = std::map<std::uint64_t, std::map<std::string, std::string>>;

/// Writes summary.txt into the database folder: the duration, the metadata entries, the target's
/// clocks and machine attributes, and every CPU. Written for people after state.xml, so it never
/// fails: a file that cannot be written is left as it is, without a message.
void write_summary_txt(const boost::filesystem::path& db_folder,
                       std::int64_t duration,
                       const db::write::device_machines_t& machines,
                       const std::optional<target_clock_summary_t>& clocks,
                       const machine_attributes_t& attributes,
                       const capture_metadata_entries_t& metadata_entries);

}
