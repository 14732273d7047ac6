/*
 * Times a warnings table twice over the same generated warnings, first when all are new and then
 * when all are duplicates, and checks what the table kept. The command turns that check into its
 * exit code.
 */
#include "capture_warnings_bench_command.hpp"

#include "zqcformat/events/capture_warnings.hpp"

#include <chrono>
#include <string>

namespace corvane::tools {
namespace {

// Using i + 1 makes every text distinct: i = 9 gives "CPU:1 [LOST 10 EVENTS]".
analysis::warning_t lost_line_warning(std::uint64_t i)
{
    return {"Incomplete Capture", analysis::warning_category_t::corruption, analysis::warning_severity_t::high,
            "CPU:" + std::to_string(i % 8) + " [LOST " + std::to_string(i + 1) + " EVENTS]"};
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

capture_warnings_bench_result_t run_capture_warnings_bench(std::uint64_t count)
{
    capture_warnings_bench_result_t result;
    result.count = count;
    zqcformat::db::capture_warnings_t table;
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Building the warning is timed too, equally in both passes.
        table.add(lost_line_warning(i));
    }
    result.distinct_seconds = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        table.add(lost_line_warning(i));
    }
    result.duplicate_seconds = seconds_since(start);
    const auto entries = table.entries();
    result.entries = entries.size();
    // The sizes are compared first so that the loop below never indexes past the entries; it stops
    // at the first mismatch.
    result.in_order = entries.size() == count;
    for (std::uint64_t i = 0; result.in_order && i < count; ++i) {
        result.in_order = entries[i] == lost_line_warning(i);
    }
    return result;
}

int run_capture_warnings_bench_command(std::uint64_t count, std::ostream& out)
{
    const capture_warnings_bench_result_t r = run_capture_warnings_bench(count);
    // Gives 0 when the clock measured no time, instead of dividing by zero.
    const auto rate = [](std::uint64_t n, double s) { return s > 0 ? static_cast<double>(n) / s : 0.0; };
    out << r.count << " distinct warnings: " << r.distinct_seconds << " s (" << rate(r.count, r.distinct_seconds)
        << " adds/s)\n";
    out << r.count << " duplicates: " << r.duplicate_seconds << " s (" << rate(r.count, r.duplicate_seconds)
        << " adds/s)\n";
    out << r.entries << " entries, " << (r.in_order ? "each once in first-added order" : "NOT each once in order") << "\n";
    return r.in_order ? 0 : 1;
}

}
