/*
 * Writes one report to the console, to CSV files or to both. The report yields a functions table
 * and call paths; the paths are inverted if asked and then sorted on a worker while the functions
 * table is ordered and written on the calling thread. Both outputs share one table view and one
 * column filter, so they show the same rows and columns. Anything that reads the call paths must
 * first call wait_until_sorted, and a guard keeps the sorting task from outliving the data it
 * works on.
 */
#include "utils/summarise_profile.hpp"

#include "analysis/report/make_sorted_functions_row.hpp"
#include "utils/capture_name.hpp"
#include "utils/column_filter.hpp"
#include "utils/csv_functions_printer.hpp"
#include "utils/invert_call_stacks.hpp"
#include "utils/output_directory.hpp"
#include "utils/print_call_paths.hpp"
#include "utils/sort_children.hpp"
#include "utils/sorted_functions_table.hpp"
#include "utils/terminal_functions_printer.hpp"
#include "utils/write_call_paths_csv.hpp"

#include "csv_output_file.hpp"
#include "function_row_order.hpp"
#include "line_buffered_ostream.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/console_progress_monitor.hpp"
#include "core/log_any_threshold.hpp"
#include "core/log_record.hpp"
#include "core/rate_limiting_progress_monitor.hpp"
#include "core/simple_progress_step.hpp"
#include "core/simple_thread_executor.hpp"
#include "core/task_wait_guard.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

namespace {

using analysis::profile::global_symbol_uid_t;
using analysis::report::cell_value_t;

/// The cells of the functions table: the report's value of a column for a function's row,
/// against the report-wide totals; empty for a function without values.
class report_table_value_calculator_t {
public:
    // Keeps references only, so the report and the functions table must outlive the calculator.
    report_table_value_calculator_t(const analysis::report::samples_report_base_t& report,
                                    const analysis::report::functions_table_t& functions)
        : report_(report), functions_(functions)
    {
    }

    cell_value_t operator()(global_symbol_uid_t uid, std::size_t column_index) const
    {
        const auto it = functions_.rows.find(uid);
        // An unknown uid and a row without values both give an empty cell, so get_value never sees
        // an empty row.
        if (it == functions_.rows.end() || it->second.empty()) {
            return {};
        }
        return report_.get_value(column_index, functions_.totals, it->second);
    }

private:
    const analysis::report::samples_report_base_t& report_;
    const analysis::report::functions_table_t& functions_;
};

/// The labels of a function line, from the report's profile metadata.
class uid_to_symbol_names_wrapper_t {
public:
    explicit uid_to_symbol_names_wrapper_t(const analysis::report::raw_profile_metadata_t& metadata)
        : metadata_(metadata)
    {
    }

    analysis::report::sorted_functions_row_t operator()(global_symbol_uid_t uid) const
    {
        return analysis::report::make_sorted_functions_row(metadata_, uid);
    }

private:
    const analysis::report::raw_profile_metadata_t& metadata_;
};

std::vector<analysis::report::report_column_t> collect_report_columns(
    const analysis::report::samples_report_base_t& report)
{
    std::vector<analysis::report::report_column_t> columns;
    const std::uint64_t count = report.get_column_count();
    columns.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Columns keep the report's order, so a position in this vector is also the column index
        // that get_value expects.
        columns.push_back(report.get_column(i));
    }
    return columns;
}

/// The most expensive callee first, ties to the smaller uid; the same order for both outputs.
/// Thread trees are independent: they are sorted side by side.
void sort_call_paths(analysis::report::call_paths_t& call_paths, executor_interface_t& executor)
{
    // Workers pick trees by number, which the map does not offer. The pointers stay good because
    // the map itself is not changed while sorting.
    std::vector<analysis::report::call_path_tree_t*> threads;
    threads.reserve(call_paths.threads.size());
    for (auto& [thread_uid, tree] : call_paths.threads) {
        threads.push_back(&tree);
    }
    // A shared counter hands out each tree exactly once. With three trees and two workers, one may
    // take 0 and 2 while the other takes 1, so a large tree does not hold up the rest.
    std::atomic<std::size_t> next{0};
    const auto sort_threads = [&](cancellation_predicate_t&) {
        for (std::size_t i = next++; i < threads.size(); i = next++) {
            trelvis::sort_children(*threads[i], true, 0, trelvis::signed_counter_value_greater);
        }
    };
    // sort_threads ignores its predicate, so raising this flag stops nothing; it is here because
    // submit and the guard need one.
    cancellation_predicate_t unused;
    // The calling thread counts as one worker. With a concurrency of 4 and ten trees, three tasks
    // are submitted and the fourth share runs here; with one tree or none, nothing is submitted.
    const std::size_t count = std::min(executor.concurrency(), threads.size());
    std::vector<std::future<void>> workers;
    // The guard holds the futures by reference: the vector must not move them.
    workers.reserve(count);
    {
        task_wait_guard_t guard(unused);
        for (std::size_t i = 1; i < count; ++i) {
            workers.push_back(executor.submit(unused, sort_threads));
            guard.watch(workers.back());
        }
        sort_threads(unused);
        for (std::future<void>& worker : workers) {
            // Passes on an exception thrown while a worker was sorting.
            worker.get();
        }
    }
}

/// Warns when an opened output file replaces one written earlier in this run.
void note_replacement(trelvis::output_file_registry_t& written_files, const trelvis::csv_output_file_t& file)
{
    // The open check comes first, so a file that could not be opened is never noted as written.
    if (file.is_open() && !written_files.note_written(file.path())) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Replacing output file " << file.path() << " written earlier in this run";
    }
}

}

bool summarise_profile(const boost::filesystem::path& capture_root,
                       const analysis::report::samples_report_base_t& report,
                       const analysis::report::time_and_thread_filter_t& filter,
                       const options_t& options,
                       bool spe,
                       trelvis::output_file_registry_t& written_files)
{
    return summarise_profile(capture_root, report, filter, options, spe, written_files, std::cout);
}

// Returns false only when a CSV file could not be completed. Console output has no influence on
// the result.
bool summarise_profile(const boost::filesystem::path& capture_root,
                       const analysis::report::samples_report_base_t& report,
                       const analysis::report::time_and_thread_filter_t& filter,
                       const options_t& options,
                       bool spe,
                       trelvis::output_file_registry_t& written_files,
                       std::ostream& console)
{
    const std::string_view label = spe ? "spe" : "bt";
    CORVANE_LOG(debug) << "STARTING " << label;

    console_progress_monitor_t<simple_progress_step_t> progress_lines("", "");
    rate_limiting_progress_monitor_t<simple_progress_step_t, simple_progress_step_t::start, simple_progress_step_t::done>
        progress(progress_lines);
    const cancellation_predicate_t never_cancelled;

    // The threads' trees are built side by side unless the run is serialised.
    simple_thread_executor_t executor(options.serialize);
    analysis::report::call_paths_result_t table = report.get_call_paths(
        progress, never_cancelled, filter, {options.metric_nesting_threshold, options.use_inlines, &executor});
    // A report with neither table has nothing to show after filtering, which counts as success.
    if (!table.functions && !table.call_paths) {
        return true;
    }
    // Points into table, which therefore has to stay in place until the sorting task has ended.
    analysis::report::call_paths_t* call_paths = table.call_paths ? &*table.call_paths : nullptr;
    // Inversion rebuilds the paths, so it has to be finished before the sorting task starts.
    if (call_paths != nullptr && !options.top_down) {
        trelvis::invert_call_stacks(*call_paths, report.get_column_count());
    }
    progress.update_step(simple_progress_step_t::done, 0, 0);

    // Both outputs take the paths sorted: they are sorted on workers while the functions table is
    // made and written here, which reads the functions, not the paths.
    cancellation_predicate_t sorting_cancelled;
    // Declared before the guard and so destroyed after it. On an early exit the guard still finds
    // the future, and table and executor, declared earlier still, are alive while it waits.
    std::future<void> sorted;
    task_wait_guard_t sorting_guard(sorting_cancelled);
    // Without console or CSV output nobody reads the order, so no sorting is started.
    if (call_paths != nullptr && (options.print_results || !options.csv_path.empty())) {
        sorted = executor.submit(sorting_cancelled, [call_paths, &executor](cancellation_predicate_t&) {
            sort_call_paths(*call_paths, executor);
        });
        sorting_guard.watch(sorted);
    }
    // Both outputs may call this. get() leaves the future invalid, so the second call returns at
    // once, as does a call when no sorting was started. An error from the sorting surfaces here.
    const auto wait_until_sorted = [&sorted] {
        if (sorted.valid()) {
            sorted.get();
        }
    };

    const analysis::report::raw_profile_metadata_t& metadata = report.get_profile_metadata();
    const analysis::report::functions_table_t no_functions{{}, {}, 1};
    // With call paths alone, an empty table stands in, so the printers below need no special case.
    const analysis::report::functions_table_t& functions = table.functions ? *table.functions : no_functions;
    const std::vector<analysis::report::report_column_t> columns = collect_report_columns(report);
    const report_table_value_calculator_t value_of(report, functions);
    const uid_to_symbol_names_wrapper_t labels_of(metadata);

    // The view starts without rows because function_row_order needs its columns and values to work
    // out the order; the rows are filled in afterwards. std::cref makes the view refer to value_of
    // and labels_of, which must outlive it.
    trelvis::sorted_functions_table_t view{{}, columns, std::cref(value_of), std::cref(labels_of)};
    const std::vector<global_symbol_uid_t> row_uids = trelvis::function_row_order(functions, view);
    view.row_uids = row_uids;

    const trelvis::column_filter_t column_filter =
        options.all_columns ? trelvis::show_all_columns() : trelvis::column_filter(functions.totals, columns);

    if (options.print_results) {
        // The console is unit-buffered: whole lines keep it to one write each.
        trelvis::line_buffered_ostream_t lines(console);
        lines << '[' << label << "]: Hot functions" << std::endl;
        trelvis::terminal_functions_printer_t(lines, column_filter).print(view);
        if (call_paths != nullptr) {
            lines << '[' << label << "]: Callpaths" << std::endl;
            // Waiting is put off until the functions table is out, which gives the sorting the
            // most time to run alongside.
            wait_until_sorted();
            trelvis::print_call_paths(lines, *call_paths, metadata, report, functions.totals, column_filter);
            lines << std::endl;
        }
    }

    if (!options.csv_path.empty()) {
        const boost::filesystem::path directory(options.csv_path);
        trelvis::ensure_output_directory(directory);
        const std::string name = trelvis::capture_name(capture_root);
        const auto file_path = [&](std::string_view prefix) {
            // The label keeps the two reports of a capture apart: for a capture name "run1", the
            // bt functions go to "functions-run1-bt.csv" and the spe ones to
            // "functions-run1-spe.csv".
            return boost::filesystem::absolute(directory / (std::string(prefix) + name + "-" + std::string(label) + ".csv"));
        };

        trelvis::csv_output_file_t functions_file(file_path("functions-"));
        note_replacement(written_files, functions_file);
        if (functions_file.is_open()) {
            trelvis::csv_functions_printer_t(functions_file.stream(), column_filter).print(view);
        }
        // The result is kept rather than returned at once, so the call paths file is still
        // attempted when this one failed.
        const bool functions_written = functions_file.close();

        trelvis::csv_output_file_t call_paths_file(file_path("callpaths-"));
        note_replacement(written_files, call_paths_file);
        if (call_paths_file.is_open()) {
            wait_until_sorted();
            // The paths are passed as a pointer that may be null, so the file is created even for
            // a report without call paths.
            trelvis::write_call_paths_csv(call_paths_file.stream(), call_paths, metadata, report, functions.totals,
                                          column_filter, &executor);
        }
        const bool call_paths_written = call_paths_file.close();
        return functions_written && call_paths_written;
    }
    return true;
}

}
