#include "utils/write_call_paths_csv.hpp"

#include "analysis/report/call_stack_to_rows.hpp"
#include "analysis/report/ordered_task_runner.hpp"
#include "utils/csv_cell_writers.hpp"
#include "utils/ordered_threads.hpp"

#include "cell_text.hpp"
#include "report_labels.hpp"

#include <cstdint>
#include <mutex>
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

void flush(std::ostream& out, std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

/// The texts of tasks already written, handed back for later tasks to fill: a text then grows
/// in pages that are in place, where a new string would take fresh pages (each a fault) and
/// move its text at every doubling. The writer keeps at most a window of texts ahead, so the
/// pool holds a few.
class text_pool_t {
public:
    std::string take()
    {
        const std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return {};
        }
        std::string text = std::move(free_.back());
        free_.pop_back();
        return text;
    }

    void give(std::string text)
    {
        text.clear();
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(text));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> free_;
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
    const auto append_thread = [&](std::string& text, std::uint64_t thread_uid,
                                   const analysis::report::call_path_tree_t& tree, std::ostream* to) {
        text.append("Thread UID: ").append(thread_uid_text(thread_uid)) += '\n';
        analysis::report::for_each_call_path_row(tree, metadata, [&](const analysis::report::call_path_row_t& row) {
            for (const std::uint64_t i : shown) {
                append_cell_text(text, report.get_value(i, column_totals, row.total), "0");
                text += ',';
                append_cell_text(text, report.get_value(i, column_totals, row.self), "0");
                text += ',';
            }
            text.append(uid_text(static_cast<std::uint64_t>(row.labels.uid))) += ',';
            text.append(row.depth + 1, ',');
            append_csv_location(text, row.labels);
            text += '\n';
            if (to != nullptr && text.size() >= flush_size) {
                flush(*to, text);
            }
        });
    };

    // Consecutive small threads make one task of up to task_nodes nodes; a larger thread is
    // left to the writer.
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
        if (large || tasks.empty() || tasks.back().by_writer || task_size + nodes > task_nodes) {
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
    text_pool_t pool;
    const auto make_text = [&](std::size_t i) {
        std::string part = pool.take();
        if (!tasks[i].by_writer) {
            for (std::size_t t = tasks[i].first; t < tasks[i].end; ++t) {
                append_thread(part, threads[t].first, *threads[t].second, nullptr);
            }
        }
        return part;
    };
    // A few tasks' text ahead of the writer at most.
    const std::size_t window = executor == nullptr ? 1 : 2 * executor->concurrency();
    analysis::report::ordered_task_runner_t<std::string> runner(std::move(groups), make_text, executor, window);

    std::string text;
    text.reserve(flush_size + 4096);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        std::string part = runner.take(i);
        if (tasks[i].by_writer) {
            append_thread(text, threads[tasks[i].first].first, *threads[tasks[i].first].second, &out);
        }
        else if (text.size() + part.size() < flush_size) {
            text += part;
        }
        else {
            flush(out, text);
            flush(out, part);
        }
        pool.give(std::move(part));
    }
    flush(out, text);
}

}
