#pragma once

#include "analysis/report/get_report_dir_path.hpp"

#include <boost/filesystem/path.hpp>

#include <iosfwd>

namespace corvane::analysis::report {

/// Prints the report database of a report folder (index.db, data.db) of the kind decoded, one
/// line each: the metadata tokens in order (kind and fields), then per machine and thread
/// stream, ascending, the sample records in entry order: for backtraces time, source, class,
/// frames as key:offset and column:value pairs; for SPE samples time, source, the frame, the pc
/// top byte, counters as index:value, events, data source, operation class and subclass,
/// presence bits and the time delta. Text fields are quoted with unprintable bytes escaped.
void dump_report_db(const boost::filesystem::path& report_dir, report_kind_t kind, std::ostream& out);

}
