/*
 * Maps a report kind to its folder under the capture root: report-new/spe for SPE,
 * report-new/samples for any other kind.
 */
#include "analysis/report/get_report_dir_path.hpp"

namespace corvane::analysis::report {

boost::filesystem::path get_report_dir_path(const db_generation_result_t& result, report_kind_t kind)
{
    return get_report_dir_path(result.directory, kind);
}

boost::filesystem::path get_report_dir_path(const capture_directory_t& capture, report_kind_t kind)
{
    return capture.root / "report-new" / (kind == report_kind_t::spe ? "spe" : "samples");
}

}
