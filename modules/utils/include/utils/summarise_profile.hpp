#pragma once

#include "analysis/report/samples_report_base.hpp"
#include "analysis/report/time_and_thread_filter.hpp"
#include "utils/options.hpp"
#include "utils/output_file_registry.hpp"

#include <boost/filesystem/path.hpp>

#include <ostream>

namespace corvane {

/// Writes one finished, non-empty report as the program's visible results: with
/// "--print-results" its hot-functions table (and, for a report with call stacks, its
/// call-paths table) on standard output, and unless "--no-output" the files
/// "functions-<name>-<bt|spe>.csv" and "callpaths-<name>-<bt|spe>.csv" in the output directory,
/// which is created (one level) when missing. spe selects the label "spe" instead of "bt". The
/// filter goes to the report unchanged. Each file takes its name only when it was written whole;
/// a file that cannot be written is reported, an earlier file of its name stays, the other
/// outputs are still produced, and the result is false. Replacing a file written earlier in the
/// run (two captures with the same name) is reported as a warning at any threshold. Failing to
/// create the output directory throws boost::filesystem::filesystem_error; errors of the report
/// pass through.
bool summarise_profile(const boost::filesystem::path& capture_root,
                       const analysis::report::samples_report_base_t& report,
                       const analysis::report::time_and_thread_filter_t& filter,
                       const options_t& options,
                       bool spe,
                       trelvis::output_file_registry_t& written_files);

/// The same, with the console tables written to console instead of standard output.
bool summarise_profile(const boost::filesystem::path& capture_root,
                       const analysis::report::samples_report_base_t& report,
                       const analysis::report::time_and_thread_filter_t& filter,
                       const options_t& options,
                       bool spe,
                       trelvis::output_file_registry_t& written_files,
                       std::ostream& console);

}
