#include "csv_reader.hpp"
#include "run_program.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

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

    /// Function (image and symbol) -> column header -> cell text.
    std::map<std::string, std::map<std::string, std::string>> functions_table(std::vector<std::string>& header)
    {
        const program_result_t result =
            run_program(TRELVIS_PROGRAM, {"capture", "-o", "out", "--print-results", "--no-spe"}, scratch.path());
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ((result.out + result.err).find("xception"), std::string::npos) << result.out << result.err;
        EXPECT_NE(result.out.find("[bt]: Hot functions\n"), std::string::npos) << result.out;
        const fs::path csv = scratch.path() / "out" / "functions-capture-bt.csv";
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
    const auto first = std::find(header.begin(), header.end(), metric_columns[0]);
    ASSERT_NE(first, header.end()) << testing::PrintToString(header);
    ASSERT_GE(static_cast<std::size_t>(header.end() - first), metric_columns.size());
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(metric_columns.size())), metric_columns)
        << testing::PrintToString(header);
    const std::vector<std::string> raw(header.begin(), first);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), "Metrics: Discarded metrics") << testing::PrintToString(header);
    EXPECT_NE(std::find(raw.begin(), raw.end(), "Metrics: Sample Count"), raw.end()) << testing::PrintToString(raw);
    const std::vector<std::string> after(first + static_cast<std::ptrdiff_t>(metric_columns.size()), header.end());
    const std::string rest = testing::PrintToString(after);
    EXPECT_NE(rest.find("Percentage of Total: Instruction: Instructions retired (Faldron-Heron)"), std::string::npos) << rest;
    EXPECT_NE(rest.find("Metrics: Percentage of Total Samples"), std::string::npos) << rest;
    const std::string all = testing::PrintToString(header);
    for (const char* absent : {"L1I miss ratio", "Mystery"}) {
        EXPECT_EQ(all.find(absent), std::string::npos) << absent << " in " << all;
    }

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
    for (const auto& [function, cells] : expected) {
        const auto row = table.find(function);
        ASSERT_NE(row, table.end()) << function;
        for (std::size_t c = 0; c < metric_columns.size(); ++c) {
            EXPECT_EQ(row->second.at(metric_columns[c]), text_of(cells[c])) << function << " " << metric_columns[c];
        }
        EXPECT_EQ(row->second.at("Metrics: Discarded metrics"), "1") << function;
    }
}

}
}
