#pragma once

#include "analysis/db_generation_result.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace corvane::analysis::report {

/// The report kinds, each with a database folder of its own.
enum class report_kind_t : int {
    backtrace = 0,
    spe = 1,
};

/// The capture root joined with "report-new" and then "spe" for the SPE report, "samples" for
/// the backtrace report.
boost::filesystem::path get_report_dir_path(const db_generation_result_t& result, report_kind_t kind);
boost::filesystem::path get_report_dir_path(const capture_directory_t& capture, report_kind_t kind);

/// The key of the samples directory under the root of the kind's report database.
constexpr std::uint64_t samples_directory_key(report_kind_t kind) noexcept
{
    return static_cast<std::uint64_t>(kind);
}

}
