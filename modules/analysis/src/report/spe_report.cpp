#include "analysis/report/spe_report.hpp"

#include "analysis/report/spe_columns.hpp"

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

void spe_report_t::add_to_row(std::uint64_t key,
                              std::span<counter_value_t> totals,
                              std::span<counter_value_t> row,
                              std::uint64_t amount)
{
    if (key >= row.size()) {
        CORVANE_FAIL("to_underlying_type(uid) < row.size()");
    }
    // The totals are laid out as the rows are.
    CORVANE_CHECK(totals.size() == row.size());
    totals[key] += amount;
    row[key] += amount;
}

void spe_report_t::spe_record_row_adder_t::operator()(std::uint64_t column, std::uint32_t amount) const
{
    accumulator.add(row_key, column, amount);
    if (inlined_code) {
        accumulator.add_to_sub_row(inlined_code->key, inlined_code->sub_key, column, amount);
    }
}

spe_report_t::spe_report_t(std::unique_ptr<valid_report_contents_t> report_contents) : contents(std::move(report_contents))
{
}

spe_report_t::~spe_report_t() = default;

cell_value_t spe_report_t::get_value(std::uint64_t column_index,
                                     std::span<const counter_value_t> totals,
                                     std::span<const counter_value_t> row) const
{
    CORVANE_CHECK(!!contents);
    if (row.empty()) {
        return {};
    }
    const std::span<const report_column_t> raw = spe_counter_columns();
    // The formulas read the row by key: a row or totals without every raw counter has no value.
    const auto complete = [&](std::span<const counter_value_t> values) { return values.size() >= raw.size(); };
    std::uint64_t index = column_index;
    if (index < raw.size()) {
        return index < row.size() ? cell_value_t(row[index]) : cell_value_t();
    }
    index -= raw.size();
    if (index < spe_processors().size()) {
        return complete(row) ? spe_processors()[index].value(row) : cell_value_t();
    }
    index -= spe_processors().size();
    if (index < spe_processors_pc_total().size()) {
        return complete(row) && complete(totals) ? spe_processors_pc_total()[index].value(totals, row) : cell_value_t();
    }
    CORVANE_FAIL("Invalid column index");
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
    return spe_counter_columns().size() + spe_processors().size() + spe_processors_pc_total().size();
}

const report_column_t& spe_report_t::get_column(std::uint64_t column_index) const
{
    CORVANE_CHECK(!!contents);
    std::uint64_t index = column_index;
    if (index < spe_counter_columns().size()) {
        return spe_counter_columns()[index];
    }
    index -= spe_counter_columns().size();
    if (index < spe_processors().size()) {
        return spe_processors()[index];
    }
    index -= spe_processors().size();
    if (index < spe_processors_pc_total().size()) {
        return spe_processors_pc_total()[index];
    }
    CORVANE_FAIL("Invalid column index");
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
