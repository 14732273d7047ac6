#include "analysis/report/backtrace_report.hpp"

#include "call_path_arena.hpp"
#include "function_start.hpp"
#include "report_stream_reading.hpp"

#include "analysis/profile/report_sample_record.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

namespace corvane::analysis::report {

namespace {

using column_uid_t = profile::backtrace_column_uid_t;
using value_entry_t = report_entry_t;

constexpr std::uint32_t metric_sample_class = 3;

/// Hands out the (column, amount) additions of one sample: every pair of a non-metric sample,
/// and for a metric sample its bookkeeping as the run, strobe and nesting rules decide.
template <typename Add>
void attribute_sample(const profile::report_sample_t& sample,
                      bool new_run,
                      bool use_run_rule,
                      const backtrace_report_t::valid_report_contents_t& contents,
                      std::int64_t nesting_threshold,
                      Add&& add)
{
    const raw_profile_metadata_t& metadata = contents.profile_metadata;
    const column_uid_t sample_count = metadata.get_metric_sample_counter_uid();
    const auto add_counters = [&] {
        for (const auto& pair : sample.pairs) {
            if (pair.column != column_uid_t::invalid && pair.column != sample_count) {
                add(pair.column, pair.value);
            }
        }
    };
    if (sample.classification != metric_sample_class) {
        add_counters();
        return;
    }
    if (sample.pairs.empty()) {
        add(contents.strobe_samples_column, 1);
        return;
    }
    bool negative = false;
    bool other = false;
    std::int64_t nesting = 0;
    for (const auto& pair : sample.pairs) {
        if (pair.column == column_uid_t::invalid) {
            continue;
        }
        const auto value = static_cast<std::int64_t>(pair.value);
        negative |= value < 0;
        other |= pair.column != sample_count;
        if (const auto threshold = contents.strobe_thresholds.find(pair.column);
            threshold != contents.strobe_thresholds.end() && value > static_cast<std::int64_t>(threshold->second)) {
            add(contents.strobe_samples_column, 1);
            return;
        }
        if (metadata.nesting_counter_columns.contains(pair.column)) {
            nesting = std::max(nesting, value);
        }
    }
    if (negative || !other) {
        add(contents.strobe_samples_column, 1);
        return;
    }
    const bool discarded = use_run_rule && new_run;
    const bool nested = !discarded && nesting_threshold < nesting;
    if (discarded) {
        add(contents.discarded_metrics_column, 1);
    }
    else if (nested) {
        add(contents.nested_calls_count_column, 1);
    }
    add(sample_count, 1);
    if (!discarded && !nested) {
        add_counters();
    }
}

/// The functions-table row of each innermost frame's uid, remembered in a small direct-mapped
/// table, since most samples end in a few functions: the leaf the row is kept under (the
/// function of an inlined subroutine without use inlines) and the row.
class leaf_rows_t {
public:
    leaf_rows_t(functions_table_t& functions, const raw_profile_metadata_t& metadata, bool use_inlines)
        : functions_(functions), metadata_(metadata), use_inlines_(use_inlines)
    {
    }

    struct leaf_t {
        profile::global_symbol_uid_t leaf = profile::global_symbol_uid_t::unknown;
        std::vector<counter_value_t>* row = nullptr;
    };

    leaf_t of(profile::global_symbol_uid_t frame)
    {
        entry_t& e = entries_[(static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits)];
        if (e.found.row == nullptr || e.frame != frame) {
            profile::global_symbol_uid_t leaf = frame;
            if (!use_inlines_ && leaf != profile::global_symbol_uid_t::unknown) {
                const report_symbol_t* symbol = metadata_.find_symbol(leaf);
                if (symbol == nullptr) {
                    CORVANE_FAIL("Missing symbol definition in report metadata");
                }
                leaf = symbol->function_uid;
            }
            // Rows of the hash map stay where they are as it grows.
            e = {frame, {leaf, &row_of(functions_.rows, leaf, functions_.row_width)}};
        }
        return e.found;
    }

private:
    static constexpr unsigned slot_bits = 10;
    struct entry_t {
        profile::global_symbol_uid_t frame = profile::global_symbol_uid_t::unknown;
        leaf_t found;
    };

    functions_table_t& functions_;
    const raw_profile_metadata_t& metadata_;
    bool use_inlines_;
    std::array<entry_t, std::size_t{1} << slot_bits> entries_{};
};

}

call_paths_result_t backtrace_report_t::get_call_paths(progress_monitor_t<simple_progress_step_t>& progress,
                                                       const cancellation_predicate_t& cancelled,
                                                       const time_and_thread_filter_t& filter,
                                                       const call_paths_options_t& options) const
{
    CORVANE_CHECK(!!contents);
    const raw_profile_metadata_t& metadata = contents->profile_metadata;
    const report_db_root_t& root = *contents->report_root;
    const std::uint64_t raw_count = metadata.get_columns().size();
    const std::uint64_t column_count = get_column_count();

    functions_table_t functions;
    functions.totals.assign(raw_count, 0);
    functions.row_width = std::max<std::uint64_t>(raw_count, 1);
    call_paths_t call_paths;
    leaf_rows_t leaves(functions, metadata, options.use_inlines);
    // Decoded into the same vectors from sample to sample.
    profile::report_sample_t sample;

    const auto& machines = contents->samples_directory.machine_keys;
    std::uint64_t machine_index = 0;
    for (const std::uint64_t machine : machines) {
        const std::uint64_t machine_directory = root.find_child(contents->samples_directory.id, machine);
        const std::set<std::uint64_t> threads = thread_keys(root, machine_directory);
        progress.update_step(simple_progress_step_t::active, machine_index++, machines.size());
        std::uint64_t thread_index = 0;
        for (const std::uint64_t thread : threads) {
            progress.update(thread_index++, threads.size());
            if (cancelled()) {
                return {};
            }
            if (!filter.selected_threads.contains(unique_thread_id_t(thread))) {
                continue;
            }
            call_stack_node_t& thread_node = call_stack_node_t::get_or_add_child(call_paths.root, thread);
            call_path_arena_t tree(column_count);
            profile::global_symbol_uid_t previous_leaf = profile::global_symbol_uid_t::unknown;
            const auto all = [](const value_entry_t&) { return true; };
            for_each_sample(root, machine_directory, thread, filter, all, [&](std::span<const std::byte> bytes) {
                profile::decode_report_sample(bytes, sample);
                CORVANE_CHECK(!sample.frames.empty());
                const leaf_rows_t::leaf_t found = leaves.of(sample.frames.front().key);
                const profile::global_symbol_uid_t leaf = found.leaf;
                std::vector<counter_value_t>& row = *found.row;
                const std::span<counter_value_t> node_values = tree.self_values(tree.node_of(sample.frames));
                const bool new_run = !(previous_leaf != profile::global_symbol_uid_t::unknown && previous_leaf == leaf);
                attribute_sample(sample, new_run, true, *contents, options.metric_nesting_threshold,
                                 [&](column_uid_t column, std::uint64_t amount) {
                                     add_row_value(column, node_values, functions.totals, row, amount);
                                 });
                previous_leaf = leaf;
            });
            tree.build_into(thread_node);
        }
    }
    for (auto& [thread, node] : call_paths.root) {
        node->compute_totals(raw_count);
        call_paths.height = std::max(call_paths.height, node->height);
    }
    return {std::move(functions), std::move(call_paths)};
}

std::optional<function_profile_t> backtrace_report_t::get_functions(progress_monitor_t<simple_progress_step_t>&,
                                                                    const cancellation_predicate_t&,
                                                                    const time_and_thread_filter_t& filter,
                                                                    const call_paths_options_t& options,
                                                                    profile::global_symbol_uid_t function) const
{
    CORVANE_CHECK(!!contents);
    const report_symbol_t* symbol = function_with_image_symbol(contents->profile_metadata, function);
    if (symbol == nullptr) {
        return std::nullopt;
    }
    const function_start_t start = function_start(*symbol);
    const std::uint64_t position = start.position;
    const auto& line = start.line;

    const report_db_root_t& root = *contents->report_root;
    const std::uint64_t column_count = get_column_count();
    function_profile_t result;
    result.row_width = std::max<std::uint64_t>(column_count, 1);
    result.totals.assign(column_count, 0);
    result.uid = function;
    for (const std::uint64_t machine : contents->samples_directory.machine_keys) {
        const std::uint64_t machine_directory = root.find_child(contents->samples_directory.id, machine);
        const std::set<std::uint64_t> threads = thread_keys(root, machine_directory);
        for (const std::uint64_t thread : threads) {
            const auto of_function = [&](const value_entry_t& entry) {
                return entry.value == static_cast<std::uint64_t>(function);
            };
            for_each_sample(root, machine_directory, thread, filter, of_function, [&](std::span<const std::byte> bytes) {
                const profile::report_sample_t sample = profile::decode_report_sample(bytes);
                attribute_sample(sample, false, false, *contents, options.metric_nesting_threshold,
                                 [&](column_uid_t column, std::uint64_t amount) {
                                     if (column == column_uid_t::invalid) {
                                         return;
                                     }
                                     const auto index = static_cast<std::size_t>(column);
                                     std::vector<counter_value_t>& row = row_of(result.rows, position, result.row_width);
                                     if (index < row.size()) {
                                         row[index] += amount;
                                     }
                                     if (line) {
                                         std::vector<counter_value_t>& line_row =
                                             row_of(result.lines[line->first], line->second, result.row_width);
                                         if (index < line_row.size()) {
                                             line_row[index] += amount;
                                         }
                                     }
                                 });
            });
        }
    }
    return result;
}

}
