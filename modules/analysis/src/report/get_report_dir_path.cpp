#include "analysis/report/get_report_dir_path.hpp"

namespace corvane::analysis::report {

boost::filesystem::path get_report_dir_path(const db_generation_result_t& result, report_kind_t kind)
{
    return result.directory.root / "report-new" / (kind == report_kind_t::spe ? "spe" : "samples");
}

}
