#include "utils/write_call_paths_csv.hpp"

#include "analysis/report/call_stack_to_rows.hpp"
#include "analysis/report/make_sorted_functions_row.hpp"
#include "analysis/report/ordered_task_runner.hpp"
#include "utils/csv_cell_writers.hpp"
#include "utils/ordered_threads.hpp"

#include "cell_text.hpp"
#include "report_labels.hpp"

#include "core/reuse_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::trelvis {

namespace {

/// Lines are gathered in a buffer of about this size and handed to the stream in one write:
/// the file holds a line per call-path node, often millions.
constexpr std::size_t flush_size = std::size_t{1} << 16;

/// Threads of at most this many nodes have their text made by tasks, in one string per task; a
/// larger one is made by the writer, in pieces of flush_size, so that no large tree's text is
/// held whole.
constexpr std::size_t task_nodes = std::size_t{1} << 13;

/// Consecutive small threads share a task up to this many nodes: the texts ahead of the writer,
/// and so the strings they are made in, stay about a hundred KiB each.
constexpr std::size_t task_fill_nodes = std::size_t{1} << 11;

void flush(std::ostream& out, std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

/// The uid field and the location fields of the functions met lately, by uid: found in the
/// report's metadata and quoted once rather than on every row that names the function (a table
/// names a few thousand functions over millions of rows). Direct-mapped; the texts are dropped
/// all at once when they pass a bound.
class row_labels_cache_t {
public:
    explicit row_labels_cache_t(const analysis::report::raw_profile_metadata_t& metadata)
        : metadata_(metadata), slots_(std::size_t{1} << slot_bits)
    {
    }

    /// Appends the uid field and its comma, commas more commas, then the location fields.
    void append(std::string& out, std::uint64_t uid, std::size_t commas)
    {
        slot_t& slot = slots_[(uid * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits)];
        if (slot.end == 0 || slot.uid != uid) {
            if (texts_.size() > max_text_bytes) {
                texts_.clear();
                std::fill(slots_.begin(), slots_.end(), slot_t{});
            }
            const std::size_t at = texts_.size();
            texts_.append(uid_text(uid)) += ',';
            const std::size_t location = texts_.size();
            append_csv_location(texts_, analysis::report::make_sorted_functions_row(
                                            metadata_, analysis::profile::global_symbol_uid_t(uid)));
            slot = {uid, at, location, texts_.size()};
        }
        out.append(texts_, slot.at, slot.location - slot.at);
        out.append(commas, ',');
        out.append(texts_, slot.location, slot.end - slot.location);
    }

private:
    static constexpr unsigned slot_bits = 11;
    static constexpr std::size_t max_text_bytes = std::size_t{1} << 18;

    /// end 0: an empty slot.
    struct slot_t {
        std::uint64_t uid = 0;
        std::size_t at = 0;
        std::size_t location = 0;
        std::size_t end = 0;
    };

    const analysis::report::raw_profile_metadata_t& metadata_;
    std::vector<slot_t> slots_;
    std::string texts_;
};

}

void write_call_paths_csv(std::ostream& out,
                          const analysis::report::call_paths_t* call_paths,
                          const analysis::report::raw_profile_metadata_t& metadata,
                          const analysis::report::samples_report_base_t& report,
                          std::span<const counter_value_t> column_totals,
                          const column_filter_t& column_filter,
                          executor_interface_t* executor)
{
    const std::uint64_t column_count = report.get_column_count();
    std::vector<std::uint64_t> shown;
    for (std::uint64_t i = 0; i < column_count; ++i) {
        if (column_filter(i)) {
            const analysis::report::report_column_t& column = report.get_column(i);
            write_csv_column_header(out, column, " (Total)") << ',';
            write_csv_column_header(out, column, " (Self)") << ',';
            shown.push_back(i);
        }
    }
    out << "\"uid\",\"callpath\"\n";
    if (call_paths == nullptr) {
        return;
    }

    // The lines of one thread; with out, handed to it whenever they reach flush_size.
    using index_t = analysis::report::call_path_tree_t::index_t;
    const auto append_thread = [&](std::string& text, std::uint64_t thread_uid,
                                   const analysis::report::call_path_tree_t& tree, row_labels_cache_t& labels,
                                   std::ostream* to) {
        text.append("Thread UID: ").append(thread_uid_text(thread_uid)) += '\n';
        analysis::report::for_each_call_path_node(tree, [&](index_t node, index_t, std::uint64_t depth) {
            const std::span<const counter_value_t> total = tree.total_values(node);
            const std::span<const counter_value_t> self = tree.self_values(node);
            for (const std::uint64_t i : shown) {
                append_cell_text(text, report.get_value(i, column_totals, total), "0");
                text += ',';
                append_cell_text(text, report.get_value(i, column_totals, self), "0");
                text += ',';
            }
            labels.append(text, tree.uid(node), depth + 1);
            text += '\n';
            if (to != nullptr && text.size() >= flush_size) {
                flush(*to, text);
            }
        });
    };

    // Consecutive small threads make one task of up to task_fill_nodes nodes, a thread of up to
    // task_nodes one of its own; a larger thread is left to the writer.
    const auto threads = ordered_threads(*call_paths);
    struct task_t {
        std::size_t first = 0;
        std::size_t end = 0;
        bool by_writer = false;
    };
    std::vector<task_t> tasks;
    std::size_t task_size = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const std::size_t nodes = threads[i].second->size();
        const bool large = nodes > task_nodes;
        if (large || tasks.empty() || tasks.back().by_writer || task_size + nodes > task_fill_nodes) {
            tasks.push_back({i, i, large});
            task_size = 0;
        }
        tasks.back().end = i + 1;
        task_size += nodes;
    }
    std::vector<std::vector<std::size_t>> groups(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        groups[i].push_back(i);
    }
    // The texts written are handed back for later tasks to fill: a few are ahead of the writer
    // at any time, so a few strings are grown once.
    reuse_pool_t<std::string> texts;
    // As are the label caches, warm from the tasks before.
    reuse_pool_t<std::unique_ptr<row_labels_cache_t>> caches;
    const auto take_cache = [&] {
        std::unique_ptr<row_labels_cache_t> cache = caches.take().value_or(nullptr);
        return cache ? std::move(cache) : std::make_unique<row_labels_cache_t>(metadata);
    };
    const auto make_text = [&](std::size_t i) {
        std::string part = texts.take().value_or(std::string());
        if (!tasks[i].by_writer) {
            std::unique_ptr<row_labels_cache_t> labels = take_cache();
            for (std::size_t t = tasks[i].first; t < tasks[i].end; ++t) {
                append_thread(part, threads[t].first, *threads[t].second, *labels, nullptr);
            }
            caches.give(std::move(labels));
        }
        return part;
    };
    // A few tasks' text ahead of the writer at most.
    const std::size_t window = executor == nullptr ? 1 : 2 * executor->concurrency();
    analysis::report::ordered_task_runner_t<std::string> runner(std::move(groups), make_text, executor, window);

    std::string text;
    text.reserve(flush_size + 4096);
    std::unique_ptr<row_labels_cache_t> writer_labels;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        std::string part = runner.take(i);
        if (tasks[i].by_writer) {
            if (!writer_labels) {
                writer_labels = take_cache();
            }
            append_thread(text, threads[tasks[i].first].first, *threads[tasks[i].first].second, *writer_labels, &out);
        }
        else if (text.size() + part.size() < flush_size) {
            text += part;
        }
        else {
            flush(out, text);
            flush(out, part);
        }
        part.clear();
        texts.give(std::move(part));
    }
    flush(out, text);
}

}
