/*
 * Answers queries over stored SPE samples: which columns exist, what a cell holds, and how the
 * samples add up per function or within one function. Both sample queries walk machines, then
 * threads, then samples, decode each record and let classify_spe_sample turn it into column and
 * amount pairs that are added to rows. Those rows are later read back through get_value, which
 * computes the derived columns on demand from the raw counters. Column indexes form one sequence:
 * raw counters, then spe_processors, then spe_processors_pc_total. get_value, get_column and
 * get_column_count must agree on that order.
 */
#include "analysis/report/spe_report.hpp"

#include "analysis/report/spe_columns.hpp"

#include "function_start.hpp"
#include "report_stream_reading.hpp"

#include "analysis/profile/report_spe_record.hpp"
#include "analysis/report/classify_spe_sample.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace corvane::analysis::report {

// Here key is a column index within the row. The bound check on row, together with the equal sizes
// checked next, covers both writes, so totals needs no bound check of its own.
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

// The sub-row receives the same amount as the row, not a share taken out of it. Sub-rows therefore
// break a row down, and adding them to the row would count samples twice.
void spe_report_t::spe_record_row_adder_t::operator()(std::uint64_t column, std::uint64_t amount) const
{
    accumulator.add(row_key, column, amount);
    if (inlined_code) {
        accumulator.add_to_sub_row(inlined_code->key, inlined_code->sub_key, column, amount);
    }
}

// Takes sole ownership of the contents. A null pointer is accepted here, but then only
// get_column_count gives an answer; the other queries stop at their CORVANE_CHECK.
spe_report_t::spe_report_t(std::unique_ptr<valid_report_contents_t> report_contents) : contents(std::move(report_contents))
{
}

spe_report_t::~spe_report_t() = default;

// Finds the column's group by subtracting the size of each group passed over. If there were 10 raw
// counters and 4 processors, index 12 would become 2 and pick spe_processors()[2], while 15 would
// become 5, then 1, and pick spe_processors_pc_total()[1].
cell_value_t spe_report_t::get_value(std::uint64_t column_index,
                                     std::span<const counter_value_t> totals,
                                     std::span<const counter_value_t> row) const
{
    CORVANE_CHECK(!!contents);
    // An empty row yields an empty cell before the index is looked at, so an invalid index fails
    // only for rows that hold values.
    if (row.empty()) {
        return {};
    }
    const std::span<const report_column_t> raw = spe_counter_columns();
    // The formulas read the row by key: a row or totals without every raw counter has no value.
    const auto complete = [&](std::span<const counter_value_t> values) { return values.size() >= raw.size(); };
    std::uint64_t index = column_index;
    if (index < raw.size()) {
        // A row may be shorter than the raw column list; a counter beyond its end is an empty
        // cell, not zero.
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

// Uses the same group order and subtraction as get_value, so an index names here the column whose
// value is computed there. A new group of columns has to be added to both, and to
// get_column_count.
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

// Builds one row per function plus totals over all samples that pass the filter. Rows hold raw
// counters only; percentages and other derived columns come from get_value.
call_paths_result_t spe_report_t::get_call_paths(progress_monitor_t<simple_progress_step_t>& progress,
                                                 const cancellation_predicate_t&,
                                                 const time_and_thread_filter_t& filter,
                                                 const call_paths_options_t& options) const
{
    CORVANE_CHECK(!!contents);
    const raw_profile_metadata_t& metadata = contents->profile_metadata;
    const report_db_root_t& root = *contents->report_root;
    const std::uint64_t raw_count = spe_counter_columns().size();

    functions_table_t functions;
    // Keeps the width at one or more even with no raw counters, since get_value takes an empty row
    // to mean no values.
    functions.row_width = std::max<std::uint64_t>(raw_count, 1);
    functions.totals.assign(functions.row_width, 0);

    profile::report_spe_record_t record;
    const auto& machines = contents->samples_directory.machine_keys;
    std::uint64_t machine_index = 0;
    for (const std::uint64_t machine : machines) {
        progress.update_step(simple_progress_step_t::active, machine_index++, machines.size());
        const std::uint64_t machine_directory = root.find_child(contents->samples_directory.id, machine);
        const std::set<std::uint64_t> threads = thread_keys(root, machine_directory);
        std::uint64_t thread_index = 0;
        for (const std::uint64_t thread : threads) {
            // Progress advances before the thread filter is applied, so skipped threads count as
            // done and the fraction still runs over all threads.
            progress.update(thread_index++, threads.size());
            if (!filter.selected_threads.contains(unique_thread_id_t(thread))) {
                continue;
            }
            const auto all = [](const report_entry_t&) { return true; };
            for_each_sample(root, machine_directory, thread, filter, all, [&](std::span<const std::byte> bytes) {
                profile::decode_report_spe_record(bytes, record);
                profile::global_symbol_uid_t key = record.frame.key;
                // Without inlines, a sample in an inlined symbol is charged to the function that
                // symbol names in function_uid. With inlines it keeps the frame's own key. The
                // unknown key is not looked up: it stays as it is and collects its samples in one
                // row.
                if (!options.use_inlines && key != profile::global_symbol_uid_t::unknown) {
                    const report_symbol_t* symbol = metadata.find_symbol(key);
                    // A known key without a symbol means the samples and the metadata disagree, so
                    // the query fails rather than dropping the sample from the rows.
                    if (symbol == nullptr) {
                        CORVANE_FAIL("Missing symbol definition in report metadata");
                    }
                    key = symbol->function_uid;
                }
                // The row is fetched once per sample, and its reference is used only while that
                // sample is classified, before another row can be requested.
                std::vector<counter_value_t>& row = row_of(functions.rows, key, functions.row_width);
                classify_spe_sample(record.values, [&](std::uint64_t column, std::uint64_t amount) {
                    add_to_row(column, functions.totals, row, amount);
                });
            });
        }
    }
    return {std::move(functions), std::nullopt};
}

// Profiles a single function, or returns nullopt when the metadata gives no symbol for it. The
// position and line are worked out once, before the walk, because they are the same for every
// sample.
std::optional<function_profile_t> spe_report_t::get_functions(progress_monitor_t<simple_progress_step_t>&,
                                                              const cancellation_predicate_t&,
                                                              const time_and_thread_filter_t& filter,
                                                              const call_paths_options_t&,
                                                              profile::global_symbol_uid_t function) const
{
    CORVANE_CHECK(!!contents);
    const report_symbol_t* symbol = function_with_image_symbol(contents->profile_metadata, function);
    if (symbol == nullptr) {
        return std::nullopt;
    }
    // Every sample of the function gets the row of the function's start, and the sub-row of the
    // line there when its line mapping names one.
    const function_start_t start = function_start(*symbol);
    // Stays empty when the function's start has no line; the adder then fills rows only.
    std::optional<spe_record_row_adder_t::inlined_code_key_t> line;
    if (start.line) {
        line = spe_record_row_adder_t::inlined_code_key_t{start.line->first, start.line->second};
    }

    const report_db_root_t& root = *contents->report_root;
    counter_accumulator_t accumulator(get_column_count());
    const spe_record_row_adder_t add{accumulator, start.position, line};
    profile::report_spe_record_t record;
    for (const std::uint64_t machine : contents->samples_directory.machine_keys) {
        const std::uint64_t machine_directory = root.find_child(contents->samples_directory.id, machine);
        for (const std::uint64_t thread : thread_keys(root, machine_directory)) {
            // Selects by the entry's value, ahead of decoding, so records of other functions are
            // never decoded.
            const auto of_function = [&](const report_entry_t& entry) {
                return entry.value == static_cast<std::uint64_t>(function);
            };
            for_each_sample(root, machine_directory, thread, filter, of_function, [&](std::span<const std::byte> bytes) {
                profile::decode_report_spe_record(bytes, record);
                classify_spe_sample(record.values, add);
            });
        }
    }
    function_profile_t result;
    result.rows = accumulator.rows();
    for (const auto& [key, lines] : accumulator.sub_rows()) {
        result.lines[key] = lines;
    }
    result.row_width = accumulator.row_width();
    result.totals.assign(result.row_width, 0);
    result.uid = function;
    return result;
}

}
