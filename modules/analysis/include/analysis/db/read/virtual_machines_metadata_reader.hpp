#pragma once

#include "analysis/db/virtual_machine_metadata.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db::read {

/// Reads virtual-machines.xml of the database folder. A missing file, one that is not a regular
/// file or does not parse, or one without a "virtual-machines" element gives an empty map.
/// Throws assertion_failure_t for an end before the start ("start <= end"), a start before the
/// earliest monotonic timestamp ("start >= earliest_monotonic_delta") and a machine given twice
/// ("inserted").
virtual_machine_metadata_map_t read_virtual_machines_metadata(const boost::filesystem::path& db_folder);

}
