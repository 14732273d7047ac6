// trelvis-metricbench: times the metric processors' compute over rows of random counter values for
// every metric of the widest counter set, counts the allocations it makes, and times the column
// building of a report with every metric of two counter sets. Run by hand, never by CTest.
//
// Usage: trelvis-metricbench [ROWS]   (default 1000000)

#include "analysis/metrics/metric_processors.hpp"
#include "analysis/metrics/metric_table.hpp"
#include "analysis/report/backtrace_report.hpp"
#include "zqcformat/cpu_table.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Constant-initialised, so it is ready even for allocations made by static constructors before
// main. The benchmarks read it before and after the measured code and report the difference.
std::atomic<std::uint64_t> allocations{0};

}

// Every allocation of the process is counted, so the figure shows whether compute allocates.
void* operator new(std::size_t size)
{
    // Relaxed order is enough, as only the total matters and no other data is published through
    // the counter.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failed allocation here, so an empty
    // request asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Forwards to the single-object form, which does the counting, so an array allocation counts once.
void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

// Counts like the throwing form but reports failure by returning null, as noexcept requires.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

// Every replaced form of new takes its memory from malloc, so each matching delete must give it
// back with free. Releases are not counted.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

// The size is ignored because free does not need it; the sized forms are replaced too so that they
// stay paired with malloc.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

namespace db = corvane::analysis::db;
namespace metrics = corvane::analysis::metrics;
namespace profile = corvane::analysis::profile;
namespace report = corvane::analysis::report;
namespace cpu_table = corvane::cpu_table;
using corvane::counter_value_t;
using clock_type = std::chrono::steady_clock;

// Splits a metric table name: the text before it is the counter set, the text after it the
// metric's own name. In "A_metric_b" these are "A" and "b".
constexpr std::string_view separator = "_metric_";

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

/// What a capture of one counter set records: each event of the set its own counter key and
/// report column, the cycle counter first.
struct recorded_set_t {
    std::uint32_t cycles_key = 0;
    // Event code to the counter key and event type recorded for it; the metric processors'
    // factories look their inputs up here.
    metrics::metric_event_keys_t event_keys;
    // Points at entries of the metric table without owning them.
    std::vector<const metrics::metric_table_entry_t*> rows;
};

// Gives the cycle counter first_key and the set's events the keys that follow, and appends one
// column for each to columns. The caller may pass columns that already hold another set, as long
// as the key ranges do not overlap.
recorded_set_t record_set(std::string_view counter_set, std::uint32_t first_key, metrics::report_counter_columns_t& columns)
{
    recorded_set_t recorded;
    std::uint32_t key = first_key;
    recorded.cycles_key = key;
    // The right side is evaluated before the key is inserted, so the column number is the size
    // before the insertion: 0 for the first key, 1 for the next. Numbers therefore stay
    // consecutive, also across several calls.
    columns[key] = profile::backtrace_column_uid_t(columns.size());
    for (const cpu_table::cpu_info_t& cpu : cpu_table::rows()) {
        if (cpu.counter_set != counter_set) {
            continue;
        }
        for (const cpu_table::pmu_event_info_t* event : cpu.counter_set_info.events) {
            // Events without a code, or with code 0xff, get neither a key nor a column, so they
            // leave no gap in the numbering.
            if (event->event_code && *event->event_code != 0xff) {
                ++key;
                // With first_key 100 the first accepted event gets key 101. Should two events
                // share a code, the later key replaces the earlier one here, while both keep their
                // columns.
                recorded.event_keys[static_cast<std::uint32_t>(*event->event_code)] = {key, db::metric_event_type_t::plain};
                columns[key] = profile::backtrace_column_uid_t(columns.size());
            }
        }
        // Several CPUs can name the same counter set; the first match is enough, and going on
        // would record its events again under new keys.
        break;
    }
    for (const metrics::metric_table_entry_t& row : metrics::metric_table_entries()) {
        // A name without the separator is compared whole, since find then returns npos and substr
        // keeps everything.
        if (row.name.substr(0, row.name.find(separator)) == counter_set) {
            recorded.rows.push_back(&row);
        }
    }
    return recorded;
}

/// The counter set with the most rows.
std::string_view widest_set()
{
    std::map<std::string_view, std::size_t> counts;
    for (const metrics::metric_table_entry_t& row : metrics::metric_table_entries()) {
        ++counts[row.name.substr(0, row.name.find(separator))];
    }
    std::string_view widest;
    std::size_t most = 0;
    for (const auto& [set, count] : counts) {
        // The map is walked in name order and the comparison is strict, so among sets of equal
        // size the first by name wins. An empty table gives an empty name.
        if (count > most) {
            widest = set;
            most = count;
        }
    }
    return widest;
}

// Times only the compute calls: random values are produced block by block outside the clock and
// outside the allocation count, and the figures of the blocks are added up.
void bench_compute(std::uint64_t row_count)
{
    const std::string_view set = widest_set();
    metrics::report_counter_columns_t columns;
    const recorded_set_t recorded = record_set(set, 100, columns);
    std::vector<std::unique_ptr<metrics::i_metric_processor_t>> processors;
    for (const metrics::metric_table_entry_t* row : recorded.rows) {
        // A factory may return null, in which case the row is left out. That is why the output
        // gives the number of processors beside the number of table rows.
        if (auto processor = row->props->factory(row->consts, recorded.event_keys, columns, recorded.cycles_key)) {
            processors.push_back(std::move(processor));
        }
    }
    // Taken after record_set has filled columns. A row of values holds one value per column, so
    // this is also the distance between rows in the block.
    const std::size_t width = columns.size();
    // Rows are made in blocks that fit the cache of no machine, outside the timed part.
    constexpr std::uint64_t block_rows = 65'536;
    std::vector<counter_value_t> block(block_rows * width);
    // The fixed seed repeats the same values on each run of a build, which keeps timings and
    // checksum comparable.
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<counter_value_t> value(0, 1'000'000);

    double elapsed = 0;
    std::uint64_t allocations_in_compute = 0;
    std::uint64_t checksum = 0;
    std::uint64_t cells = 0;
    const report::cell_value_t no_override;
    for (std::uint64_t done = 0; done < row_count;) {
        // The last block may be short: 1,000,000 rows make 15 full blocks (983,040 rows) and one
        // of 16,960.
        const std::uint64_t rows = std::min(block_rows, row_count - done);
        for (std::uint64_t i = 0; i < rows * width; ++i) {
            block[i] = value(random);
        }
        // Read after the block is filled, so that only allocations made in the loop below are
        // counted.
        const std::uint64_t before = allocations.load();
        const auto start = clock_type::now();
        for (std::uint64_t r = 0; r < rows; ++r) {
            const counter_value_t* values = block.data() + r * width;
            for (const auto& processor : processors) {
                const report::cell_value_t cell = processor->compute(values, width, no_override);
                // Using each result keeps the optimiser from dropping the compute calls. The sum
                // is unsigned and may wrap harmlessly.
                checksum += static_cast<std::uint64_t>(cell.payload()) ^ static_cast<std::uint64_t>(cell.type());
            }
        }
        elapsed += seconds_since(start);
        allocations_in_compute += allocations.load() - before;
        cells += rows * processors.size();
        done += rows;
    }
    std::printf("compute: counter set %.*s, %zu metrics of %zu rows, %zu columns\n", static_cast<int>(set.size()),
                set.data(), processors.size(), recorded.rows.size(), width);
    std::printf("compute: %llu rows, %llu cells in %.3f s: %.1f million cells/s; %llu allocations (checksum %llu)\n",
                static_cast<unsigned long long>(row_count), static_cast<unsigned long long>(cells), elapsed,
                static_cast<double>(cells) / elapsed / 1e6, static_cast<unsigned long long>(allocations_in_compute),
                static_cast<unsigned long long>(checksum));
}

// Builds a model with one definition per metric of two counter sets, then measures the single
// populate_metrics call on it; the preparation is neither timed nor counted.
void bench_populate_metrics()
{
    const std::string_view sets[] = {widest_set(), "QELTv9_Skyrrel_Quartz"};
    db::db_metadata_t model;
    report::backtrace_report_t::valid_report_contents_t contents;
    metrics::report_counter_columns_t columns;
    std::uint32_t first_key = 100;
    std::uint32_t metric_key = 10'000;
    for (const std::string_view set : sets) {
        const recorded_set_t recorded = record_set(set, first_key, columns);
        // Keeps the key ranges apart: the first set starts at 100, the second at 1100. A set with
        // 1000 or more events would run into the next range and overwrite its columns.
        first_key += 1000;
        for (const metrics::metric_table_entry_t* row : recorded.rows) {
            db::metric_metadata_t definition;
            definition.counter.common.counter_name = std::string(row->name);
            definition.counter.common.basic_properties.title = "CPU";
            definition.counter.common.basic_properties.name = std::string(row->name.substr(row->name.find(separator) + separator.size()));
            db::metric_sampling_t sampling;
            // Numbered across both sets, so no two metrics share a key, and starting well above
            // the counter keys.
            sampling.key = metric_key++;
            sampling.sampling_event_key = recorded.cycles_key;
            sampling.sample_period = 1'000'000;
            sampling.events = recorded.event_keys;
            // Added after the copy so that code 0x11 means the cycle counter for this metric, even
            // if the set lists an event with that code.
            sampling.events[0x11] = {recorded.cycles_key, db::metric_event_type_t::cycles};
            definition.machines.emplace(0, std::move(sampling));
            model.counters.metrics.push_back(std::move(definition));
        }
    }
    // record_set numbers columns without gaps, so counting from 0 to the size names each column it
    // handed out.
    for (std::uint64_t i = 0; i < columns.size(); ++i) {
        contents.profile_metadata.add_column(profile::backtrace_column_uid_t(i), "Metrics", "Column " + std::to_string(i));
    }
    contents.profile_metadata.counters = columns;
    const std::uint64_t before = allocations.load();
    const auto start = clock_type::now();
    report::backtrace_report_t::populate_metrics(model, contents);
    const double elapsed = seconds_since(start);
    std::printf("populate_metrics: %zu metric definitions of %.*s and %.*s, %zu metric columns, %zu percentage "
                "columns in %.3f ms, %llu allocations\n",
                model.counters.metrics.size(), static_cast<int>(sets[0].size()), sets[0].data(),
                static_cast<int>(sets[1].size()), sets[1].data(), contents.metric_columns.size(),
                contents.function_columns.size(), elapsed * 1e3,
                static_cast<unsigned long long>(allocations.load() - before));
}

}

int main(int argc, char** argv)
{
    const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    // Also catches text that is not a number, for which strtoull returns 0. Zero rows would leave
    // no elapsed time to divide by.
    if (rows == 0) {
        std::fprintf(stderr, "Usage: trelvis-metricbench [ROWS]\n");
        return 2;
    }
    bench_compute(rows);
    bench_populate_metrics();
    return 0;
}
