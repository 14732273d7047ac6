#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::db::tools {

/// Writes a deterministic sample database (index.db and data.db) into the folder, which is
/// created when missing. The capture form is written by one thread with four-field entries; the
/// report form by two threads through keyed directories, with five-field entries.
void write_sample_db(const boost::filesystem::path& folder, bool report_form);

}
