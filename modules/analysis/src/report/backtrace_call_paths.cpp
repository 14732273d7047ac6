#include "analysis/report/backtrace_report.hpp"

#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_path_memory.hpp"
#include "analysis/report/ordered_task_runner.hpp"

#include "function_start.hpp"
#include "report_stream_reading.hpp"

#include "analysis/profile/report_sample_record.hpp"

#include "core/assertion_failure.hpp"
#include "core/reuse_pool.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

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

/// The functions-table part of one thread stream: its rows in the order they were created, one
/// row_width stretch of values each, so that adding them up stream by stream fills the table as
/// one pass over the streams would.
struct stream_functions_t {
    std::vector<counter_value_t> totals;
    std::vector<profile::global_symbol_uid_t> created;
    std::vector<counter_value_t> values;
};

/// The stream's row of each innermost frame's uid, remembered in a small direct-mapped table,
/// since most samples end in a few functions: the leaf the row is kept under (the function of
/// an inlined subroutine without use inlines) and the row's place.
class leaf_rows_t {
public:
    using rows_t = std::unordered_map<profile::global_symbol_uid_t, std::size_t>;

    /// rows: the map of leaves to rows to use, emptied first.
    leaf_rows_t(stream_functions_t& functions,
                rows_t& rows,
                std::uint64_t row_width,
                const raw_profile_metadata_t& metadata,
                bool use_inlines)
        : functions_(functions), row_width_(row_width), metadata_(metadata), use_inlines_(use_inlines), rows_(rows)
    {
        rows_.clear();
    }

    struct leaf_t {
        profile::global_symbol_uid_t leaf = profile::global_symbol_uid_t::unknown;
        std::size_t row = none;
    };

    leaf_t of(profile::global_symbol_uid_t frame)
    {
        entry_t& e = entries_[(static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits)];
        if (e.found.row == none || e.frame != frame) {
            profile::global_symbol_uid_t leaf = frame;
            if (!use_inlines_ && leaf != profile::global_symbol_uid_t::unknown) {
                const report_symbol_t* symbol = metadata_.find_symbol(leaf);
                if (symbol == nullptr) {
                    CORVANE_FAIL("Missing symbol definition in report metadata");
                }
                leaf = symbol->function_uid;
            }
            const auto [known, added] = rows_.try_emplace(leaf, functions_.created.size());
            if (added) {
                functions_.created.push_back(leaf);
                functions_.values.resize(functions_.values.size() + row_width_, 0);
            }
            e = {frame, {leaf, known->second}};
        }
        return e.found;
    }

    /// The values of a row; valid until the next call of of().
    std::span<counter_value_t> row(std::size_t index)
    {
        return std::span<counter_value_t>(functions_.values).subspan(index * row_width_, row_width_);
    }

private:
    static constexpr std::size_t none = ~std::size_t{0};
    static constexpr unsigned slot_bits = 10;
    struct entry_t {
        profile::global_symbol_uid_t frame = profile::global_symbol_uid_t::unknown;
        leaf_t found;
    };

    stream_functions_t& functions_;
    std::uint64_t row_width_;
    const raw_profile_metadata_t& metadata_;
    bool use_inlines_;
    rows_t& rows_;
    std::array<entry_t, std::size_t{1} << slot_bits> entries_{};
};

/// What the task of a thread's streams reuses from stream to stream, and hands on to the task of
/// a later thread: the arena of the tree it grows, the sample it decodes into and the map of a
/// stream's leaf rows, each keeping the memory it grew to.
struct stream_scratch_t {
    explicit stream_scratch_t(std::size_t value_count) : arena(value_count) {}

    call_path_arena_t arena;
    profile::report_sample_t sample;
    leaf_rows_t::rows_t leaf_rows;
};

/// One (machine, thread) stream of selected samples and the thread tree it goes into.
struct thread_stream_t {
    std::uint64_t machine_directory = 0;
    std::uint64_t thread = 0;
    call_path_tree_t* tree = nullptr;
    /// The streams of one thread grow one arena, one after another.
    std::size_t group = 0;
    /// Whether it is the last stream that goes into its tree, which is then complete.
    bool last_of_node = false;
};

/// Adds a stream's functions table to the report's.
void add_stream_functions(functions_table_t& functions, const stream_functions_t& stream)
{
    for (std::size_t i = 0; i < functions.totals.size(); ++i) {
        functions.totals[i] += stream.totals[i];
    }
    const auto width = static_cast<std::size_t>(functions.row_width);
    for (std::size_t r = 0; r < stream.created.size(); ++r) {
        std::vector<counter_value_t>& row = row_of(functions.rows, stream.created[r], functions.row_width);
        for (std::size_t i = 0; i < row.size(); ++i) {
            row[i] += stream.values[r * width + i];
        }
    }
}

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

    // The streams in the order they are read, each thread's tree made before any is built; a
    // thread met in several machines' directories has one tree, grown by one task at a time.
    struct machine_threads_t {
        std::uint64_t directory = 0;
        std::set<std::uint64_t> threads;
    };
    std::vector<machine_threads_t> machines;
    std::vector<thread_stream_t> streams;
    std::vector<std::vector<std::size_t>> streams_of_node;
    std::unordered_map<std::uint64_t, std::size_t> thread_group;
    for (const std::uint64_t machine : contents->samples_directory.machine_keys) {
        machine_threads_t& entry = machines.emplace_back();
        entry.directory = root.find_child(contents->samples_directory.id, machine);
        entry.threads = thread_keys(root, entry.directory);
        for (const std::uint64_t thread : entry.threads) {
            if (!filter.selected_threads.contains(unique_thread_id_t(thread))) {
                continue;
            }
            call_path_tree_t& tree = call_paths.threads[thread];
            const auto [group, added] = thread_group.try_emplace(thread, streams_of_node.size());
            if (added) {
                streams_of_node.emplace_back();
            }
            streams_of_node[group->second].push_back(streams.size());
            streams.push_back({entry.directory, thread, &tree, group->second, false});
        }
    }
    for (const std::vector<std::size_t>& group : streams_of_node) {
        streams[group.back()].last_of_node = true;
    }

    // Threads reuse the scratch of threads done before them rather than growing fresh ones, and
    // streams the functions parts of streams already added up.
    reuse_pool_t<std::unique_ptr<stream_scratch_t>> free_scratch;
    reuse_pool_t<stream_functions_t> free_functions;
    struct scratch_return_t {
        reuse_pool_t<std::unique_ptr<stream_scratch_t>>* free;
        void operator()(stream_scratch_t* scratch) const { free->give(std::unique_ptr<stream_scratch_t>(scratch)); }
    };
    const auto take_scratch = [&] {
        std::unique_ptr<stream_scratch_t> scratch = free_scratch.take().value_or(nullptr);
        if (scratch) {
            scratch->arena.reset();
        }
        else {
            scratch = std::make_unique<stream_scratch_t>(column_count);
        }
        return std::unique_ptr<stream_scratch_t, scratch_return_t>(scratch.release(), {&free_scratch});
    };
    // The threads' trees are all kept until the tables are written: they share one memory.
    const std::shared_ptr<call_path_memory_t> tree_memory = make_call_path_memory();
    // Each held by the task of its group from the group's first stream to its last.
    std::vector<std::unique_ptr<stream_scratch_t, scratch_return_t>> group_scratch(streams_of_node.size());
    const auto build_stream = [&](std::size_t index) {
        const thread_stream_t& stream = streams[index];
        stream_functions_t result = free_functions.take().value_or(stream_functions_t{});
        result.totals.assign(raw_count, 0);
        result.created.clear();
        result.values.clear();
        std::unique_ptr<stream_scratch_t, scratch_return_t>& held = group_scratch[stream.group];
        if (!held) {
            held = take_scratch();
        }
        leaf_rows_t leaves(result, held->leaf_rows, functions.row_width, metadata, options.use_inlines);
        // Decoded into the same vectors from sample to sample.
        profile::report_sample_t& sample = held->sample;
        call_path_arena_t* const tree = &held->arena;
        profile::global_symbol_uid_t previous_leaf = profile::global_symbol_uid_t::unknown;
        const auto all = [](const value_entry_t&) { return true; };
        for_each_sample(root, stream.machine_directory, stream.thread, filter, all, [&](std::span<const std::byte> bytes) {
            profile::decode_report_sample(bytes, sample);
            CORVANE_CHECK(!sample.frames.empty());
            const leaf_rows_t::leaf_t found = leaves.of(sample.frames.front().key);
            const profile::global_symbol_uid_t leaf = found.leaf;
            const std::span<counter_value_t> row = leaves.row(found.row);
            const std::span<counter_value_t> node_values = tree->self_values(tree->node_of(sample.frames));
            const bool new_run = !(previous_leaf != profile::global_symbol_uid_t::unknown && previous_leaf == leaf);
            attribute_sample(sample, new_run, true, *contents, options.metric_nesting_threshold,
                             [&](column_uid_t column, std::uint64_t amount) {
                                 add_row_value(column, node_values, result.totals, row, amount);
                             });
            previous_leaf = leaf;
        });
        if (stream.last_of_node) {
            *stream.tree = tree->build(tree_memory);
            stream.tree->compute_totals(raw_count);
            held.reset();
        }
        return result;
    };
    ordered_task_runner_t<stream_functions_t> runner(std::move(streams_of_node), build_stream, options.executor);

    // Progress, cancellation and the functions table go stream by stream in reading order.
    std::size_t next_stream = 0;
    std::uint64_t machine_index = 0;
    for (const machine_threads_t& machine : machines) {
        progress.update_step(simple_progress_step_t::active, machine_index++, machines.size());
        std::uint64_t thread_index = 0;
        for (const std::uint64_t thread : machine.threads) {
            progress.update(thread_index++, machine.threads.size());
            if (cancelled()) {
                return {};
            }
            if (!filter.selected_threads.contains(unique_thread_id_t(thread))) {
                continue;
            }
            stream_functions_t part = runner.take(next_stream++);
            add_stream_functions(functions, part);
            free_functions.give(std::move(part));
        }
    }
    for (const auto& [thread, tree] : call_paths.threads) {
        call_paths.height = std::max(call_paths.height, tree.height(call_path_tree_t::thread_node));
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
