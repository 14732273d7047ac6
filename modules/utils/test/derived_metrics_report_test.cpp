#include "csv_reader.hpp"
#include "run_program.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_group_sampler.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include "analysis/db/read/counters_metadata_reader.hpp"
#include "analysis/report/cell_value.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;
using analysis::report::cell_value_t;

constexpr std::int64_t kernel_path = 2;
constexpr std::uint64_t syscall_address = 0xffffffff81000210;
constexpr std::uint64_t stext_address = 0xffffffff81000010;

/// The counter keys of the two CPU types' events.
enum key_t : std::uint32_t {
    heron_cycles = 10, heron_instructions, heron_l1d, heron_l1d_refills, heron_ops_retired, heron_ops_spec, heron_stalled_slots,
    kite_cycles = 20, kite_instructions, kite_l1d, kite_l1d_refills, kite_l1i_refills,
};

std::string text_of(const cell_value_t& cell)
{
    switch (cell.type()) {
        case cell_value_t::type_t::integer:
            return std::to_string(cell.integer());
        case cell_value_t::type_t::floating_point: {
            std::ostringstream text;
            text << cell.floating_point();
            return text.str();
        }
        default:
            return "";
    }
}

/// Runs the program on the scratch folder's capture; function (image and symbol) -> column
/// header -> cell text of its functions table.
std::map<std::string, std::map<std::string, std::string>> functions_table(const fs::path& scratch,
                                                                           std::vector<std::string>& header)
{
    const program_result_t result = run_program(TRELVIS_PROGRAM, {"capture", "-o", "out", "--print-results", "--no-spe"}, scratch);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ((result.out + result.err).find("xception"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("[bt]: Hot functions\n"), std::string::npos) << result.out;
    const fs::path csv = scratch / "out" / "functions-capture-bt.csv";
    EXPECT_TRUE(fs::is_regular_file(csv));
    std::map<std::string, std::map<std::string, std::string>> table;
    if (!fs::is_regular_file(csv)) {
        return table;
    }
    const auto records = read_csv(contents_of(csv));
    EXPECT_GE(records.size(), 2U);
    if (records.empty()) {
        return table;
    }
    header = records[0];
    for (std::size_t r = 1; r < records.size(); ++r) {
        const auto& row = records[r];
        EXPECT_EQ(row.size(), header.size());
        auto& cells = table[row[row.size() - 3] + " " + row[row.size() - 2]];
        for (std::size_t i = 0; i < row.size() && i < header.size(); ++i) {
            cells[header[i]] = row[i];
        }
    }
    return table;
}

/// Where the metric columns start in the header, as one block in this order: end() when not.
std::vector<std::string>::const_iterator metric_block(const std::vector<std::string>& header,
                                                      const std::vector<std::string>& columns)
{
    const auto first = std::find(header.begin(), header.end(), columns.front());
    const bool whole = static_cast<std::size_t>(header.end() - first) >= columns.size() &&
                       std::equal(columns.begin(), columns.end(), first);
    EXPECT_TRUE(whole) << testing::PrintToString(header);
    return whole ? first : header.end();
}

/// No column of a metric whose inputs were not recorded, nor of a counter set the table lacks.
void expect_no_unknown_metric_columns(const std::vector<std::string>& header)
{
    const std::string all = testing::PrintToString(header);
    for (const char* absent : {"L1I miss ratio", "Mystery"}) {
        EXPECT_EQ(all.find(absent), std::string::npos) << absent << " in " << all;
    }
}

/// Each function's metric cells, in the order of the columns; one metric sample of each function
/// was discarded.
void expect_metric_cells(const std::map<std::string, std::map<std::string, std::string>>& table,
                         const std::vector<std::string>& columns,
                         const std::map<std::string, std::vector<cell_value_t>>& expected)
{
    for (const auto& [function, cells] : expected) {
        const auto row = table.find(function);
        ASSERT_NE(row, table.end()) << function << " in " << testing::PrintToString(table);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            EXPECT_EQ(row->second.at(columns[c]), text_of(cells[c])) << function << " " << columns[c];
        }
        EXPECT_EQ(row->second.at("Metrics: Discarded metrics"), "1") << function;
    }
}

class derived_metrics_report : public testing::Test {
protected:
    derived_metrics_report()
    {
        capture.write_captured_xml("perf", "920");
        writer.process(1, 0, 400, "prog");
        writer.thread(1, 11, 400, "prog");
        writer.kernel_symbol({"", "_stext", 0xffffffff81000000, 'T'});
        writer.kernel_symbol({"", "do_syscall_64", 0xffffffff81000200, 'T'});
    }

    /// A metric of a counter set whose sampling (cycle) counter and events are as given.
    void metric(const std::string& counter_set, const std::string& metric, const std::string& title,
                std::uint32_t key, std::uint32_t cycles, std::unordered_map<std::uint32_t, std::uint32_t> events)
    {
        analysis::db::metric_sampling_t sampling;
        sampling.key = key;
        sampling.sampling_event_key = cycles;
        sampling.sample_period = 1'000'000;
        sampling.events.emplace(0x11, analysis::db::metric_event_t{cycles, analysis::db::metric_event_type_t::cycles});
        for (const auto& [code, counter] : events) {
            sampling.events.emplace(code, analysis::db::metric_event_t{counter, analysis::db::metric_event_type_t::plain});
        }
        writer.metric(counter_definition("CPU", title, counter_set + "_metric_" + metric, true), sampling);
    }

    /// A metric sample: the counts of the metrics' events since the thread's previous one.
    void metric_sample(std::int64_t time, std::uint64_t address, std::vector<zqcformat::pass_two::backtrace_counter_value_t> values)
    {
        capture_sample_t sample{0, time, 0, 11, 3, 0, {{address, kernel_path}}, {}, std::move(values), 0};
        writer.sample(sample);
    }

    std::map<std::string, std::map<std::string, std::string>> functions_table(std::vector<std::string>& header)
    {
        return test::functions_table(scratch.path(), header);
    }

    scratch_directory_t scratch;
    fs::path root = scratch.path() / "capture";
    capture_writer_t capture{root};
    report_capture_writer_t writer{root};
};

TEST_F(derived_metrics_report, metric_columns_of_two_cpu_types_follow_the_raw_columns_in_display_group_order)
{
    const std::unordered_map<std::uint32_t, std::uint32_t> heron = {
        {0x08, heron_instructions}, {0x04, heron_l1d}, {0x03, heron_l1d_refills},
        {0x3a, heron_ops_retired},  {0x3b, heron_ops_spec}, {0x3f, heron_stalled_slots}};
    const std::unordered_map<std::uint32_t, std::uint32_t> kite = {
        {0x08, kite_instructions}, {0x04, kite_l1d}, {0x03, kite_l1d_refills}};
    // Written last group first: the columns are ordered by the table, not by the file.
    metric("QELTv8_Faldron_Heron", "l1d_cache_miss_ratio", "L1D miss ratio", 30, heron_cycles, heron);
    metric("QELTv8_Faldron_Kite", "l1d_cache_miss_ratio", "L1D miss ratio", 31, kite_cycles, kite);
    metric("QELTv8_Faldron_Heron", "retiring", "Retiring", 32, heron_cycles, heron);
    metric("QELTv8_Faldron_Heron", "ipc", "IPC", 33, heron_cycles, heron);
    metric("QELTv8_Faldron_Kite", "ipc", "IPC", 34, kite_cycles, kite);
    metric("QELTv8_Faldron_Heron", "cpi", "CPI", 35, heron_cycles, heron);
    metric("QELTv8_Faldron_Kite", "cpi", "CPI", 36, kite_cycles, kite);
    // An input that was not recorded (L1I_CACHE), and a counter set the table does not know: no column.
    metric("QELTv8_Faldron_Kite", "l1i_cache_miss_ratio", "L1I miss ratio", 37, kite_cycles, {{0x01, kite_l1i_refills}});
    metric("Mystery_Core", "cpi", "CPI", 38, kite_cycles, kite);
    // A metric sample counts towards its function only when the thread's previous sample was in the
    // same function: the first of each run is discarded, whatever it holds.
    const std::vector<zqcformat::pass_two::backtrace_counter_value_t> discarded = {
        {heron_cycles, 77'777}, {heron_instructions, 1}, {heron_l1d, 1}, {heron_ops_spec, 1}, {kite_cycles, 1}};
    // do_syscall_64: two Heron samples and a Kite one; _stext: one Heron sample.
    metric_sample(100, syscall_address, discarded);
    metric_sample(200, syscall_address, {{heron_cycles, 3000}, {heron_instructions, 1000}, {heron_l1d, 400},
                                         {heron_l1d_refills, 100}, {heron_ops_retired, 900}, {heron_ops_spec, 1000},
                                         {heron_stalled_slots, 4000}});
    metric_sample(300, syscall_address, {{kite_cycles, 5000}, {kite_instructions, 2000}, {kite_l1d, 300},
                                         {kite_l1d_refills, 30}, {kite_l1i_refills, 7}});
    metric_sample(400, syscall_address, {{heron_cycles, 1000}, {heron_instructions, 1000}, {heron_l1d, 100},
                                         {heron_l1d_refills, 0}, {heron_ops_retired, 100}, {heron_ops_spec, 200},
                                         {heron_stalled_slots, 2000}});
    metric_sample(500, stext_address, discarded);
    metric_sample(600, stext_address, {{heron_cycles, 1000}, {heron_instructions, 3000}, {heron_l1d, 50},
                                       {heron_l1d_refills, 25}, {heron_ops_retired, 500}, {heron_ops_spec, 800},
                                       {heron_stalled_slots, 1000}});
    writer.write();

    std::vector<std::string> header;
    const auto table = functions_table(header);
    const std::vector<std::string> metric_columns = {
        "CPU: CPI (Faldron-Heron)", "CPU: CPI (Faldron-Kite)", "CPU: IPC (Faldron-Heron)", "CPU: IPC (Faldron-Kite)",
        "CPU: Retiring (Faldron-Heron)", "CPU: L1D miss ratio (Faldron-Heron)", "CPU: L1D miss ratio (Faldron-Kite)"};
    // The metric columns follow the raw ones (the shown bookkeeping column last among them), one
    // block in table order; the percentage columns follow them.
    const auto first = metric_block(header, metric_columns);
    ASSERT_NE(first, header.cend());
    const std::vector<std::string> raw(header.cbegin(), first);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), "Metrics: Discarded metrics") << testing::PrintToString(header);
    EXPECT_NE(std::find(raw.begin(), raw.end(), "Metrics: Sample Count"), raw.end()) << testing::PrintToString(raw);
    const std::vector<std::string> after(first + static_cast<std::ptrdiff_t>(metric_columns.size()), header.cend());
    const std::string rest = testing::PrintToString(after);
    EXPECT_NE(rest.find("Percentage of Total: Instruction: Instructions retired (Faldron-Heron)"), std::string::npos) << rest;
    EXPECT_NE(rest.find("Metrics: Percentage of Total Samples"), std::string::npos) << rest;
    expect_no_unknown_metric_columns(header);

    // Each cell is the formula over the function's summed counters. do_syscall_64: Heron 4000
    // cycles, 2000 instructions, 500 L1D accesses with 100 refills, 1000 of 1200 operations
    // retired, 6000 stalled slots; Kite 5000 cycles, 2000 instructions, 300 accesses, 30 refills.
    // _stext: Heron 1000 cycles, 3000 instructions, 50 accesses, 25 refills, 500 of 800
    // operations, 1000 stalled slots; no Kite counts.
    const auto i = [](std::int64_t v) { return cell_value_t(v); };
    const auto d = [](double v) { return cell_value_t(v); };
    const std::map<std::string, std::vector<cell_value_t>> expected = {
        // Retiring (8 slots): 100 x (OP_RETIRED / OP_SPEC) x (1 - STALL_SLOT / (8 x CYC)).
        {"kernel do_syscall_64", {i(2), d(2.5), d(0.5), d(0.4), d(100.0 * (1000.0 / 1200.0) * (1 - 6000.0 / 32000.0)), i(20), i(10)}},
        {"kernel _stext", {d(1.0 / 3.0), {}, i(3), {}, d(100.0 * 0.625 * 0.875), i(50), {}}},
    };
    expect_metric_cells(table, metric_columns, expected);
}

/// A metric the capture configured: its key, counter name, title and the events it named for it
/// (PMU event number, attribute key).
struct configured_metric_t {
    std::uint32_t key;
    std::string counter;
    std::string name;
    std::vector<std::pair<std::uint32_t, std::int32_t>> events;
};

/// A sample of the group's leader: its time after the first frame, its address in the kernel and
/// what each event of the group counted since the previous one.
struct group_sample_t {
    std::uint64_t time;
    std::uint64_t address;
    std::vector<std::uint64_t> counts;
};

/// Writes a group-read capture of the CPU type: a group of the cycle counter (attribute key
/// `cycles`, its first event) and the other events read with each sample on CPU 0, and the
/// metrics the capture configured over them.
void write_group_read_capture(const fs::path& root, std::uint32_t cpuid, const std::string& cpu_name,
                              const std::vector<group_event_t>& group_events,
                              const std::vector<configured_metric_t>& metrics, const std::vector<group_sample_t>& samples)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = 2;
    std::vector<counter_xml_t> configured;
    for (const configured_metric_t& metric : metrics) {
        counter_xml_t c;
        c.key = metric.key;
        c.counter = metric.counter;
        c.title = "CPU";
        c.name = metric.name;
        c.metric = true;
        configured.push_back(c);
    }
    captured.body = configured_counters_xml(configured);
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    perf_group_sampler_t group(group_events, 1'000'000, 2, 500);
    const std::int32_t cycles = group_events.front().key;
    proc_frame_builder_t proc;
    group.add_attributes(proc);
    for (const configured_metric_t& metric : metrics) {
        proc.metric_event_key(static_cast<std::int32_t>(metric.key), 0x11, cycles, 1);
        for (const auto& [code, key] : metric.events) {
            proc.metric_event_key(static_cast<std::int32_t>(metric.key), code, key, 0);
        }
    }
    proc.kallsyms("ffffffff81000000 T _stext\nffffffff81000200 T do_syscall_64\n");

    constexpr std::uint64_t t0 = 1'000'000'000;
    std::vector<timed_perf_record_t> records;
    for (const group_sample_t& s : samples) {
        records.push_back({t0 + s.time, 0, group.sample(t0 + s.time, 0, 100, 100, {perf_abi::context_kernel, s.address}, s.counts)});
    }
    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, cpuid, cpu_name));
    file.frame(proc.frame());
    file.frame(time_ordered_perf_frame(records));
    capture.write_data_file(0, file);
}

/// A group-read capture of a CPU type of the metric table through generation and the report: a
/// group of the cycle counter and three events read with each sample, and the metrics the
/// capture configured over them.
TEST(derived_metrics_capture, metric_columns_are_computed_from_the_group_reads_of_a_generated_capture)
{
    const scratch_directory_t scratch;
    const fs::path root = scratch.path() / "capture";
    // Attribute keys of the group's events, and the configured metrics over them.
    enum : std::int32_t { cycles = 30, instructions, l1d, l1d_refills };
    const std::vector<std::pair<std::uint32_t, std::int32_t>> recorded = {
        {0x08, instructions}, {0x04, l1d}, {0x03, l1d_refills}};
    const std::vector<configured_metric_t> metrics = {
        {40, "QELTv8_Faldron_Heron_metric_l1d_cache_miss_ratio", "L1D miss ratio", recorded},
        {41, "QELTv8_Faldron_Heron_metric_ipc", "IPC", recorded},
        {42, "QELTv8_Faldron_Heron_metric_cpi", "CPI", recorded},
        // Its inputs (L1I_CACHE, L1I_CACHE_REFILL) were not recorded, and the table does not
        // know the other's counter set: no column for either.
        {43, "QELTv8_Faldron_Heron_metric_l1i_cache_miss_ratio", "L1I miss ratio", {}},
        {44, "Mystery_Core_metric_cpi", "CPI", recorded},
    };
    // A metric sample counts towards its function only when the thread's previous sample was
    // in the same function: the first of each run is discarded.
    write_group_read_capture(root, 0xd7d40, "Faldron-Heron",
                             {{cycles, 4, 0x11}, {instructions, 4, 0x08}, {l1d, 4, 0x04}, {l1d_refills, 4, 0x03}}, metrics,
                             {{100, syscall_address, {77'777, 1, 1, 1}},
                              {200, syscall_address, {3000, 1000, 400, 100}},
                              {400, syscall_address, {1000, 1000, 100, 0}},
                              {500, stext_address, {5, 5, 5, 5}},
                              {600, stext_address, {1000, 3000, 50, 25}}});

    std::vector<std::string> header;
    const auto table = functions_table(scratch.path(), header);
    // The database's counters.xml lists each metric with the group's leader as its sampling
    // event and the events the capture named for it.
    const auto written = analysis::db::read::read_counters_metadata(root / "db");
    ASSERT_EQ(written.metrics.size(), metrics.size());
    for (std::size_t m = 0; m < metrics.size(); ++m) {
        SCOPED_TRACE(metrics[m].counter);
        const analysis::db::metric_metadata_t& metadata = written.metrics[m];
        EXPECT_EQ(metadata.counter.common.counter_name, metrics[m].counter);
        ASSERT_EQ(metadata.machines.count(0), 1u);
        const analysis::db::metric_sampling_t& sampling = metadata.machines.at(0);
        EXPECT_EQ(sampling.key, metrics[m].key);
        EXPECT_EQ(sampling.sampling_event_key, static_cast<std::uint32_t>(cycles));
        EXPECT_EQ(sampling.sample_period, 1'000'000u);
        std::unordered_map<std::uint64_t, analysis::db::metric_event_t> events = {
            {0x11, {static_cast<std::uint32_t>(cycles), analysis::db::metric_event_type_t::cycles}}};
        for (const auto& [code, key] : metrics[m].events) {
            events[code] = {static_cast<std::uint32_t>(key), analysis::db::metric_event_type_t::plain};
        }
        EXPECT_EQ(sampling.events, events);
    }
    // One CPU type: the titles name no core.
    const std::vector<std::string> metric_columns = {"CPU: CPI", "CPU: IPC", "CPU: L1D miss ratio"};
    metric_block(header, metric_columns);
    expect_no_unknown_metric_columns(header);
    // do_syscall_64: 4000 cycles, 2000 instructions, 500 L1D accesses with 100 refills; _stext:
    // 1000 cycles, 3000 instructions, 50 accesses with 25 refills.
    const auto i = [](std::int64_t v) { return cell_value_t(v); };
    const auto d = [](double v) { return cell_value_t(v); };
    const std::map<std::string, std::vector<cell_value_t>> expected = {
        {"kernel do_syscall_64", {i(2), d(0.5), i(20)}},
        {"kernel _stext", {d(1.0 / 3.0), i(3), i(50)}},
    };
    expect_metric_cells(table, metric_columns, expected);
}

/// The top-down columns of a CPU type whose counter set weighs branch mispredictions on both
/// sides of the pipeline, from a group-read capture: each cell is the formula over the function's
/// summed counts with the set's slot count and weights.
TEST(derived_metrics_capture, top_down_columns_subtract_the_weighted_mispredictions_of_the_cpu_type)
{
    const scratch_directory_t scratch;
    const fs::path root = scratch.path() / "capture";
    enum : std::int32_t { cycles = 30, instructions, mispredicted, backend_slots, frontend_slots };
    const std::vector<std::pair<std::uint32_t, std::int32_t>> recorded = {
        {0x08, instructions}, {0x10, mispredicted}, {0x3d, backend_slots}, {0x3e, frontend_slots}};
    const std::vector<configured_metric_t> metrics = {
        {40, "QELTv9_Faldron_Avocet_metric_backend_bound", "Backend bound", recorded},
        {41, "QELTv9_Faldron_Avocet_metric_frontend_bound", "Frontend bound", recorded},
        {42, "QELTv9_Faldron_Avocet_metric_cpi", "CPI", recorded},
        {43, "QELTv9_Faldron_Avocet_metric_ipc", "IPC", recorded},
        // Its operation and stalled-slot counts were not recorded: no column.
        {44, "QELTv9_Faldron_Avocet_metric_retiring", "Retiring", recorded},
    };
    struct counts_t {
        std::int64_t cycles, instructions, mispredicted, backend_slots, frontend_slots;
    };
    const std::vector<counts_t> in_syscall = {{4000, 1000, 30, 9000, 5000}, {4000, 3000, 10, 7000, 3000}};
    const std::vector<counts_t> in_stext = {{1000, 3000, 0, 2000, 4000}};
    std::vector<group_sample_t> samples = {{100, syscall_address, {77'777, 1, 1, 1, 1}}};
    std::uint64_t time = 100;
    const auto add = [&](std::uint64_t address, const counts_t& c) {
        time += 100;
        samples.push_back({time, address,
                           {static_cast<std::uint64_t>(c.cycles), static_cast<std::uint64_t>(c.instructions),
                            static_cast<std::uint64_t>(c.mispredicted), static_cast<std::uint64_t>(c.backend_slots),
                            static_cast<std::uint64_t>(c.frontend_slots)}});
    };
    for (const counts_t& c : in_syscall) {
        add(syscall_address, c);
    }
    samples.push_back({time += 100, stext_address, {5, 5, 5, 5, 5}});
    for (const counts_t& c : in_stext) {
        add(stext_address, c);
    }
    write_group_read_capture(root, 0xd7d80, "Faldron-Avocet",
                             {{cycles, 4, 0x11}, {instructions, 4, 0x08}, {mispredicted, 4, 0x10},
                              {backend_slots, 4, 0x3d}, {frontend_slots, 4, 0x3e}},
                             metrics, samples);

    std::vector<std::string> header;
    const auto table = functions_table(scratch.path(), header);
    const std::vector<std::string> metric_columns = {"CPU: CPI", "CPU: IPC", "CPU: Frontend bound", "CPU: Backend bound"};
    metric_block(header, metric_columns);
    expect_no_unknown_metric_columns(header);
    EXPECT_EQ(testing::PrintToString(header).find("Retiring"), std::string::npos) << testing::PrintToString(header);

    // The formulas in cell arithmetic (an exact integer ratio stays an integer), with the CPU
    // type's 8 slots, front-end weight 1 and back-end weight 3.
    const auto expected_cells = [](const std::vector<counts_t>& runs) {
        counts_t sum{};
        for (const counts_t& c : runs) {
            sum = {sum.cycles + c.cycles, sum.instructions + c.instructions, sum.mispredicted + c.mispredicted,
                   sum.backend_slots + c.backend_slots, sum.frontend_slots + c.frontend_slots};
        }
        const cell_value_t cyc(sum.cycles), inst(sum.instructions), mis(sum.mispredicted);
        const cell_value_t slots(std::int64_t{8}), wf(std::int64_t{1}), wb(std::int64_t{3}), hundred(std::int64_t{100});
        const cell_value_t frontend = hundred * (cell_value_t(sum.frontend_slots) / (cyc * slots) - (mis * wf) / cyc);
        const cell_value_t backend = hundred * (cell_value_t(sum.backend_slots) / (cyc * slots) - (mis * wb) / cyc);
        return std::vector<cell_value_t>{cyc / inst, inst / cyc, frontend, backend};
    };
    const std::map<std::string, std::vector<cell_value_t>> expected = {
        {"kernel do_syscall_64", expected_cells(in_syscall)},
        {"kernel _stext", expected_cells(in_stext)},
    };
    // do_syscall_64: 8000 cycles, 4000 instructions, 40 mispredictions, 16000 back-end and 8000
    // front-end stalled slots: back end 100 x (16000 / 64000 - 120 / 8000) = 23.5.
    EXPECT_EQ(text_of(expected.at("kernel do_syscall_64")[3]), "23.5");
    EXPECT_EQ(text_of(expected.at("kernel do_syscall_64")[0]), "2");
    expect_metric_cells(table, metric_columns, expected);
}

/// A capture whose metric names an event code of more than 32 bits beside one that shares its low
/// 32 bits (0x1_0000_0011 and the cycle counter's 0x11): both reach db/counters.xml whole, read
/// back as two events, and the metric over them is computed.
TEST(derived_metrics_capture, an_event_code_of_64_bits_stays_whole_beside_one_that_shares_its_low_32_bits)
{
    const scratch_directory_t scratch;
    const fs::path root = scratch.path() / "capture";
    const capture_writer_t capture(root);
    enum : std::int32_t { cycles = 30, instructions, wide };
    constexpr std::uint64_t wide_code = 0x1'0000'0011ULL;
    constexpr std::uint32_t metric_key = 40;
    captured_xml_t captured;
    captured.cores = 2;
    counter_xml_t ipc;
    ipc.key = metric_key;
    ipc.counter = "QELTv8_Faldron_Heron_metric_ipc";
    ipc.title = "CPU";
    ipc.name = "IPC";
    ipc.metric = true;
    captured.body = configured_counters_xml({ipc});
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    perf_group_sampler_t group({{cycles, 4, 0x11}, {instructions, 4, 0x08}, {wide, 4, wide_code}}, 1'000'000, 2, 500);
    proc_frame_builder_t proc;
    group.add_attributes(proc);
    proc.metric_event_key(static_cast<std::int32_t>(metric_key), 0x11, cycles, 1);
    proc.metric_event_key(static_cast<std::int32_t>(metric_key), 0x08, instructions, 0);
    proc.metric_event_key(static_cast<std::int32_t>(metric_key), wide_code, wide, 0);
    proc.kallsyms("ffffffff81000000 T _stext\nffffffff81000200 T do_syscall_64\n");

    constexpr std::uint64_t t0 = 1'000'000'000;
    constexpr std::uint64_t in_syscall = 0xffffffff81000210;
    std::vector<timed_perf_record_t> records;
    const auto sample = [&](std::uint64_t time, const std::vector<std::uint64_t>& counts) {
        records.push_back(
            {t0 + time, 0, group.sample(t0 + time, 0, 100, 100, {perf_abi::context_kernel, in_syscall}, counts)});
    };
    sample(100, {77'777, 1, 1});
    sample(200, {3000, 1000, 5});
    sample(400, {1000, 1000, 7});

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0xd7d40, "Faldron-Heron"));
    file.frame(proc.frame());
    file.frame(time_ordered_perf_frame(records));
    capture.write_data_file(0, file);

    std::vector<std::string> header;
    const auto table = functions_table(scratch.path(), header);
    const std::string text = contents_of(root / "db" / "counters.xml");
    EXPECT_NE(text.find(R"(<event code="17" key="30" type="cycles"/>)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(<event code="4294967313" key="32"/>)"), std::string::npos) << text;
    const auto written = analysis::db::read::read_counters_metadata(root / "db");
    ASSERT_EQ(written.metrics.size(), 1u);
    const std::unordered_map<std::uint64_t, analysis::db::metric_event_t> events = {
        {0x11, {static_cast<std::uint32_t>(cycles), analysis::db::metric_event_type_t::cycles}},
        {0x08, {static_cast<std::uint32_t>(instructions), analysis::db::metric_event_type_t::plain}},
        {wide_code, {static_cast<std::uint32_t>(wide), analysis::db::metric_event_type_t::plain}}};
    EXPECT_EQ(written.metrics[0].machines.at(0).events, events);
    // do_syscall_64: 4000 cycles and 2000 instructions after the discarded first sample.
    const std::vector<std::string> metric_columns = {"CPU: IPC"};
    metric_block(header, metric_columns);
    expect_metric_cells(table, metric_columns, {{"kernel do_syscall_64", {cell_value_t(0.5)}}});
}

}
}
