#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::tools {

/// Writes a complete sample metadata set into the database folder, which is created when
/// missing, in the order generation writes it: devices.xml, counters.xml,
/// executable_paths.xml, applications.xml, kernel-symbols.xml, warnings.xml,
/// virtual-machines.xml, state.xml, summary.txt. The same bytes on every run, but for the
/// creation time in state.xml.
void write_sample_metadata(const boost::filesystem::path& db_folder);

}
