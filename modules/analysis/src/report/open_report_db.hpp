#pragma once

#include "analysis/report/report_db_root.hpp"

#include <boost/filesystem/path.hpp>

#include <memory>

namespace corvane::analysis::report {

/// Whether the folder holds a report database worth opening: a directory whose index.db and
/// data.db are not empty, index.db beginning with the database header.
bool is_report_db_openable(const boost::filesystem::path& folder);

/// Whether the folder holds a report database that was written whole without a record: a real
/// folder whose data.db is an empty file beside an index.db that refers to no record. A report
/// folder only ever takes its place whole, so such a database is as current as one with records.
bool is_report_db_empty(const boost::filesystem::path& folder);

/// Maps data.db and index.db of the folder, decodes index.db and builds the read root.
std::unique_ptr<report_db_root_t> open_report_db(const boost::filesystem::path& folder);

}
