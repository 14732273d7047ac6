#pragma once

#include <boost/filesystem/path.hpp>

#include <ostream>

namespace corvane::db::tools {

/// Validates the database in the folder with the reader and prints its tree (children by key),
/// every stream's L0 entries and its L1 entries with their records in key order, and every
/// record reference. `report_form` reads five-field entries.
void dump_db(const boost::filesystem::path& folder, bool report_form, std::ostream& out);

}
