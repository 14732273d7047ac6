#pragma once

#include "analysis/db/write/timesync_info.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// Appends one "vm" element for the primary machine (uid 0) to root. Throws assertion_failure_t
/// for a negative earliest monotonic delta or an end before the start.
void write_vm_element(tinyxml2::XMLElement& root,
                      std::int64_t earliest_monotonic_delta,
                      std::uint64_t start,
                      std::uint64_t end,
                      std::uint64_t monotonic_start,
                      bool has_monotonic_start,
                      bool appmode);

/// Writes virtual-machines.xml with the time frame of the primary machine. `appmode` is
/// primary_machine_in_application_mode of the capture's application-mode entries. A capture
/// without a valid time frame (negative duration) is written as all zeros. Throws
/// assertion_failure_t for a negative earliest monotonic delta in a valid time frame and
/// codec_exception_t when the file cannot be saved.
void write_virtual_machines_metadata(const timesync_info_t& timesync_info, bool appmode,
                                     const boost::filesystem::path& db_folder);

}
