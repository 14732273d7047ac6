#include "analysis/report/spe_report.hpp"

#include "core/assertion_failure.hpp"

#include <stdexcept>
#include <utility>

namespace corvane::analysis::report {
namespace {

[[noreturn]] void tables_not_available()
{
    throw std::runtime_error("SPE report tables are not available in this build");
}

}

spe_report_t::spe_report_t(std::unique_ptr<valid_report_contents_t> report_contents) : contents(std::move(report_contents))
{
}

spe_report_t::~spe_report_t() = default;

cell_value_t spe_report_t::get_value(std::uint64_t, std::span<const counter_value_t>, std::span<const counter_value_t>) const
{
    CORVANE_CHECK(!!contents);
    tables_not_available();
}

const raw_profile_metadata_t& spe_report_t::get_profile_metadata() const
{
    CORVANE_CHECK(!!contents);
    return contents->profile_metadata;
}

std::uint64_t spe_report_t::get_column_count() const
{
    if (!contents) {
        return 0;
    }
    tables_not_available();
}

const report_column_t& spe_report_t::get_column(std::uint64_t) const
{
    CORVANE_CHECK(!!contents);
    tables_not_available();
}

call_paths_result_t spe_report_t::get_call_paths(progress_monitor_t<simple_progress_step_t>&,
                                                 const cancellation_predicate_t&,
                                                 const time_and_thread_filter_t&,
                                                 const call_paths_options_t&) const
{
    CORVANE_CHECK(!!contents);
    tables_not_available();
}

std::optional<function_profile_t> spe_report_t::get_functions(progress_monitor_t<simple_progress_step_t>&,
                                                              const cancellation_predicate_t&,
                                                              const time_and_thread_filter_t&,
                                                              const call_paths_options_t&,
                                                              profile::global_symbol_uid_t) const
{
    CORVANE_CHECK(!!contents);
    tables_not_available();
}

}
