#pragma once

#include <boost/filesystem/path.hpp>

#include <iosfwd>

namespace corvane::analysis::report {

/// Prints the backtrace report database of a report folder (index.db, data.db) decoded, one
/// line each: the metadata tokens in order (kind and fields), then per machine and thread
/// stream, ascending, the sample records in entry order (time, source, class, frames as
/// key:offset, column:value pairs). Text fields are quoted with unprintable bytes escaped.
void dump_report_db(const boost::filesystem::path& report_dir, std::ostream& out);

}
