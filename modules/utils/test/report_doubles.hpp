/*
 * Gives tests a report whose contents they set themselves, as one template that serves both the
 * backtrace and the SPE interface. A test fills metadata, columns and samples; get_call_paths then
 * filters the samples and sums them into a functions table and one call tree per thread. get_value
 * turns such a row and the totals into cells. The flags with_call_stacks and cancelled_build
 * choose the shape of the result, and the seen_ members and call_count tell the test what was
 * asked.
 */
#pragma once

#include "analysis/report/backtrace_report.hpp"
#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/spe_report.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace corvane::test {

namespace report = analysis::report;
namespace profile = analysis::profile;
using analysis::profile::global_symbol_uid_t;

/// One stored sample of a report double: its thread, time, stack (outermost caller first) and
/// one value per raw column.
struct fake_sample_t {
    std::uint64_t thread;
    std::int64_t time;
    std::vector<std::uint64_t> stack;
    std::vector<counter_value_t> values;
};

/// A report over samples held in memory. Its raw columns give their values as integers; one
/// derived column gives the share of column 0 in percent, as a double. get_call_paths counts
/// the samples of the selected threads within [from, to) the way the real reports do, and
/// remembers what it was asked.
template <typename Base>
class fake_report_t final : public Base {
public:
    report::raw_profile_metadata_t metadata;
    /// The raw columns, then the percentage column.
    std::vector<report::report_column_t> columns;
    std::vector<fake_sample_t> samples;
    bool with_call_stacks = true;
    bool cancelled_build = false;

    // Mutable because get_call_paths is const in the interface and still has to note its last
    // request.
    mutable std::optional<report::time_and_thread_filter_t> seen_filter;
    mutable std::optional<report::call_paths_options_t> seen_options;
    mutable int call_count = 0;

    // The last column is the percentage, so columns must hold at least that one: the unsigned
    // subtraction would wrap on an empty vector.
    std::size_t raw_column_count() const { return columns.size() - 1; }

    report::cell_value_t get_value(std::uint64_t column_index,
                                   std::span<const counter_value_t> totals,
                                   std::span<const counter_value_t> row) const override
    {
        if (row.empty()) {
            return {};
        }
        if (column_index < raw_column_count()) {
            return report::cell_value_t(row[column_index]);
        }
        if (column_index == raw_column_count()) {
            // No total means no share, so the cell stays empty instead of dividing by zero. A row
            // with 3 of 6 samples gives 50.0.
            if (totals.empty() || totals[0] == 0) {
                return {};
            }
            return report::cell_value_t(static_cast<double>(row[0]) / static_cast<double>(totals[0]) * 100.0);
        }
        CORVANE_FAIL("Invalid column index");
    }

    const report::raw_profile_metadata_t& get_profile_metadata() const override { return metadata; }
    bool empty() const override { return false; }
    std::uint64_t get_column_count() const override { return columns.size(); }
    const report::report_column_t& get_column(std::uint64_t column_index) const override
    {
        if (column_index >= columns.size()) {
            CORVANE_FAIL("Invalid column index");
        }
        return columns[column_index];
    }

    /// The summariser never asks for one function's table.
    std::optional<report::function_profile_t> get_functions(progress_monitor_t<simple_progress_step_t>&,
                                                            const cancellation_predicate_t&,
                                                            const report::time_and_thread_filter_t&,
                                                            const report::call_paths_options_t&,
                                                            profile::global_symbol_uid_t) const override
    {
        ADD_FAILURE() << "get_functions called";
        return std::nullopt;
    }

    report::call_paths_result_t get_call_paths(progress_monitor_t<simple_progress_step_t>& progress,
                                               const cancellation_predicate_t&,
                                               const report::time_and_thread_filter_t& filter,
                                               const report::call_paths_options_t& options) const override
    {
        // The request is noted before the cancellation check, so a test can inspect it even when
        // cancelled_build makes the result empty.
        ++call_count;
        seen_filter = filter;
        seen_options = options;
        progress.update_step(simple_progress_step_t::active, 0, 1);
        if (cancelled_build) {
            return {};
        }

        const std::size_t raw = raw_column_count();
        report::functions_table_t functions;
        // A row keeps at least one value even without raw columns, since get_value takes an empty
        // row as having no cells.
        functions.row_width = std::max<std::size_t>(raw, 1);
        functions.totals.assign(raw, 0);
        report::call_paths_t call_paths;
        std::map<std::uint64_t, report::call_path_arena_t> arenas;
        for (const fake_sample_t& sample : samples) {
            // The window is half open and a negative from means no lower bound: with from 200 and
            // to 300, samples at 200 and 250 count and one at 300 doesn't.
            if (filter.selected_threads.count(unique_thread_id_t(sample.thread)) == 0
                || (filter.from >= 0 && sample.time < filter.from)
                || (filter.to != report::time_and_thread_filter_t::no_upper_bound && sample.time >= filter.to)) {
                continue;
            }
            // The innermost frame is last, so a sample's stack must not be empty.
            auto leaf = global_symbol_uid_t(sample.stack.back());
            // Without inlines, an inlined part is charged to the function that contains it, as uid
            // 3 to uid 2 in the scenario. The unknown uid is kept as it is and not looked up.
            if (!options.use_inlines && leaf != global_symbol_uid_t::unknown) {
                leaf = metadata.find_symbol(leaf)->function_uid;
            }
            std::vector<counter_value_t>& row = functions.rows[leaf];
            row.resize(functions.row_width, 0);
            report::call_path_arena_t& arena = arenas.try_emplace(sample.thread, columns.size()).first->second;
            report::call_path_arena_t::index_t node = report::call_path_tree_t::thread_node;
            // The tree is built from the stack's own uids, so use_inlines changes the functions
            // table but not the call paths.
            for (const std::uint64_t uid : sample.stack) {
                node = arena.child_of(node, uid);
            }
            // Values go to the innermost node; compute_totals later carries them up to the
            // callers.
            const std::span<counter_value_t> self = arena.self_values(node);
            for (std::size_t i = 0; i < raw; ++i) {
                row[i] += sample.values[i];
                functions.totals[i] += sample.values[i];
                self[i] += sample.values[i];
            }
        }
        for (auto& [thread, arena] : arenas) {
            report::call_path_tree_t& tree = call_paths.threads[thread] = arena.build();
            tree.compute_totals(raw);
            // Threads differ in depth, and the height reported is that of the deepest tree.
            call_paths.height = std::max(call_paths.height, tree.height(report::call_path_tree_t::thread_node));
        }

        report::call_paths_result_t result;
        result.functions = std::move(functions);
        if (with_call_stacks) {
            result.call_paths = std::move(call_paths);
        }
        return result;
    }
};

using fake_backtrace_report_t = fake_report_t<report::backtrace_report_t>;
using fake_spe_report_t = fake_report_t<report::spe_report_t>;

}
