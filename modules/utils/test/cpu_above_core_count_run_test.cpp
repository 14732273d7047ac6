// Captures whose data names CPUs at or above the target's core count (captured.xml's `cores`) on
// counters measured per CPU:
// a text-trace cpu_frequency line with a high cpu_id, and "FTRACE 2" channels, one per CPU, for
// more CPUs than the target says. Generation keeps every value on the device its data names and
// writes that device as the stream's max_device_no in db/counters.xml; the program reads its own
// database back, in the run that wrote it and in a later run that reuses it.

#include "run_program.hpp"
#include "analysis/db/read/counters_metadata_reader.hpp"
#include "test_support/capture/capture_xml_builders.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/ftrace_capture_writer.hpp"
#include "test_support/capture/ftrace_text_capture_writer.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {
namespace {

using analysis::db::db_root_type_key_t;

void expect_analysed(const program_result_t& result)
{
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("Exception"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("Exception"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Error while reading"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Analysis Finished"), std::string::npos) << result.err;
}

/// Runs the program on scratch/capture twice; the second run reuses the database the first wrote.
void run_twice(const scratch_directory_t& scratch)
{
    const std::vector<std::string> arguments = {"--verbose", "--no-backtrace", "--no-spe", "capture"};
    const program_result_t first = run_program(TRELVIS_PROGRAM, arguments, scratch.path());
    expect_analysed(first);
    ASSERT_TRUE(boost::filesystem::is_regular_file(scratch.path() / "capture" / "db" / "state.xml"));
    const program_result_t second = run_program(TRELVIS_PROGRAM, arguments, scratch.path());
    expect_analysed(second);
    EXPECT_NE(second.out.find("    Total run time: 0.000000000\n"), std::string::npos)
        << "the second run generated again\n"
        << second.out;
}

/// Describes the capture's counters again, each measured per CPU (a category of events.xml with
/// per_cpu), so that their values keep the CPU the data names: the target has `cores` cores in
/// one cluster, and `configured` are the counters of captured.xml.
void describe_per_cpu_counters(const boost::filesystem::path& root, std::uint32_t cores,
                               const std::vector<counter_xml_t>& configured)
{
    captured_xml_t captured;
    captured.cores = cores;
    captured.body = configured_counters_xml(configured);
    event_category_xml_t category{"Per CPU", true, {}};
    for (const counter_xml_t& counter : configured) {
        counter_xml_t described;
        described.counter = counter.counter;
        described.title = "Per CPU";
        described.name = counter.counter;
        described.counter_class = counter.counter_class;
        described.extra = counter.extra;
        category.events.push_back(described);
    }
    events_xml_t events;
    events.body = event_categories_xml({category});
    counters_xml_t counters;
    counters.cpus.clear();
    for (std::uint32_t cpu = 0; cpu < cores; ++cpu) {
        counters.cpus.emplace_back(static_cast<std::int32_t>(cpu), 0);
    }
    capture_writer_t(root).write_descriptions(captured, {}, counters, events);
}

counter_xml_t configured_counter(std::uint32_t key, const std::string& counter, const std::string& counter_class,
                                 const std::string& tracepoint = {})
{
    counter_xml_t c;
    c.key = key;
    c.counter = counter;
    c.counter_class = counter_class;
    if (!tracepoint.empty()) {
        c.extra = " tracepoint='" + tracepoint + "'";
    }
    return c;
}

/// (device, value) of each value of a capture counter key.
std::vector<std::pair<std::uint32_t, std::int64_t>> device_values(const boost::filesystem::path& db, std::uint32_t key)
{
    std::vector<std::pair<std::uint32_t, std::int64_t>> result;
    for (const auto& record : capture_db_reader_t(db).counter_values(db_root_type_key_t::capture_counters, key)) {
        result.emplace_back(record.value.device, record.value.value);
    }
    return result;
}

TEST(cpu_above_core_count_run, a_cpu_frequency_cpu_id_above_the_core_count_reads_back_and_keeps_its_value)
{
    // The text ftrace capture's target has 2 cores; its frequency counter takes every CPU's value.
    // The cluster's frequency counter, per CPU, takes every CPU's value (the single-cluster key).
    scratch_directory_t scratch;
    ftrace_text_capture_t::write_trace(scratch.path() / "capture",
                                       "    app-3001 [000] d..2 1.000000100: cpu_frequency: state=1500000 cpu_id=4\n"
                                       "    app-3001 [001] d..2 1.000000200: cpu_frequency: state=1200000 cpu_id=20\n"
                                       "    app-3001 [001] d..2 1.000000300: cpu_frequency: state=800000 cpu_id=1\n");
    describe_per_cpu_counters(scratch.path() / "capture", 2,
                              {configured_counter(ftrace_text_capture_t::frequency_key, "example-core_freq", "absolute")});
    run_twice(scratch);

    const boost::filesystem::path db = scratch.path() / "capture" / "db";
    const auto metadata = analysis::db::read::read_counters_metadata(db);
    const auto& frequency = metadata.static_counters.at(ftrace_text_capture_t::frequency_key).at(0);
    EXPECT_EQ(frequency.definition->common.basic_properties.core_count, 2u);
    EXPECT_EQ(frequency.max_device_no, 20u);
    EXPECT_EQ(device_values(db, ftrace_text_capture_t::frequency_key),
              (std::vector<std::pair<std::uint32_t, std::int64_t>>{{4, 1500000000}, {20, 1200000000}, {1, 800000000}}));
}

TEST(cpu_above_core_count_run, ftrace_channels_of_more_cpus_than_the_target_has_read_back_and_keep_their_values)
{
    // Four "FTRACE 2" channels, CPUs 0 to 3, in a capture whose captured.xml says cores="2".
    scratch_directory_t scratch;
    ftrace_capture_t::write(scratch.path() / "capture", {}, 2);
    describe_per_cpu_counters(
        scratch.path() / "capture", 2,
        {configured_counter(ftrace_capture_t::switch_count_key, "Linux_sched_switch", "absolute", "sched/sched_switch")});
    run_twice(scratch);

    const boost::filesystem::path db = scratch.path() / "capture" / "db";
    const auto metadata = analysis::db::read::read_counters_metadata(db);
    const auto& switches = metadata.static_counters.at(ftrace_capture_t::switch_count_key).at(0);
    EXPECT_EQ(switches.definition->common.basic_properties.core_count, 2u);
    EXPECT_EQ(switches.max_device_no, 3u);
    // Every CPU's sched_switch records counted on its own device, those of CPUs 2 and 3 included
    // (an absolute per-CPU counter keeps the CPU as its device).
    std::set<std::uint32_t> devices;
    for (const auto& [device, value] : device_values(db, ftrace_capture_t::switch_count_key)) {
        devices.insert(device);
    }
    EXPECT_EQ(devices, (std::set<std::uint32_t>{0, 1, 2, 3}));
}

}
}
