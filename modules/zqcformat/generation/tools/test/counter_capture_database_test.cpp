// A capture with configured counters through generation: the group-read samples of a perf event
// group and the readings of block counter frames become counter value and activity streams
// under keys 1 and 8, shared out over the threads that ran as the counter's kind says, and
// db/counters.xml lists each counter that got values with its highest device number.

#include "analysis/db/read/counters_metadata_reader.hpp"
#include "analysis/db/read/db_metadata_reader.hpp"
#include "core/cancellation_predicate.hpp"
#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/perf_group_sampler.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "streams_command.hpp"
#include "written_attributes.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

using analysis::db::db_root_type_key_t;

constexpr std::uint64_t t0 = 1'000'000'000;
constexpr workload_task_t idle{0, 0};
constexpr workload_task_t task_a{100, 100};
constexpr workload_task_t task_b{100, 101};
constexpr std::uint64_t none = ~std::uint64_t{0};

// The configured counters by key.
constexpr std::uint32_t cycles = 10;        // the group's leader, per CPU, event 0x11
constexpr std::uint32_t instructions = 11;  // a member, per CPU, event 0x08
constexpr std::uint32_t level = 20;         // system-wide, absolute
constexpr std::uint32_t temperature = 21;   // per CPU, absolute, no event code
constexpr std::uint32_t hits = 22;          // system-wide, incident, per process
constexpr std::uint32_t state = 23;         // system-wide activity of three states
constexpr std::uint32_t unused = 24;        // configured, never read

counter_xml_t event(const std::string& counter, const std::string& name)
{
    counter_xml_t c;
    c.counter = counter;
    c.title = "Fixture";
    c.name = name;
    return c;
}

/// Two CPUs: A runs on CPU 0 from capture time 0, B takes over at 4000 and leaves it at 8000.
/// The group (cycles, instructions) samples on CPU 0 at 1000, 3000 and 5000; block counter
/// frames read the other counters at 1000 and 5000, one reading before any time record; the
/// first frame's second temperature reading is of `second_core`.
void write_counter_capture(const boost::filesystem::path& root, std::int32_t second_core = 1)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = 2;
    std::vector<counter_xml_t> configured;
    for (const auto& [key, name] : std::vector<std::pair<std::uint32_t, std::string>>{
             {cycles, "Fixture_cycles"}, {instructions, "Fixture_instructions"}, {level, "Board_level"},
             {temperature, "Fixture_temperature"}, {hits, "Board_hits"}, {state, "Board_state"},
             {unused, "Board_unused"}}) {
        counter_xml_t c;
        c.key = key;
        c.counter = name;
        configured.push_back(c);
    }
    captured.body = configured_counters_xml(configured);

    event_category_xml_t per_cpu{"Fixture", true, {}};
    per_cpu.events.push_back(event("Fixture_cycles", "Cycles"));
    per_cpu.events.back().event = 0x11;
    per_cpu.events.push_back(event("Fixture_instructions", "Instructions"));
    per_cpu.events.back().event = 0x08;
    per_cpu.events.push_back(event("Fixture_temperature", "Temperature"));
    per_cpu.events.back().counter_class = "absolute";
    event_category_xml_t board{"Board", false, {}};
    board.events.push_back(event("Board_level", "Level"));
    board.events.back().counter_class = "absolute";
    board.events.push_back(event("Board_hits", "Hits"));
    board.events.back().counter_class = "incident";
    board.events.back().proc = "yes";
    board.events.push_back(event("Board_state", "State"));
    board.events.back().counter_class = "activity";
    board.events.back().activities = {{"Off", 0xff0000}, {"Low", 0xffff00}, {"High", 0x00ff00}};
    board.events.push_back(event("Board_unused", "Unused"));
    events_xml_t events;
    events.body = event_categories_xml({per_cpu, board});
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, events);

    perf_workload_writer_t w(tools::sampling_attribute(), tools::side_band_attribute(), 2);
    perf_group_sampler_t group({{static_cast<std::int32_t>(cycles), 4, 0x11}, {static_cast<std::int32_t>(instructions), 4, 0x08}},
                               100'000, 2, 300);
    w.running_process(100, "/usr/bin/fixture", "fixture", {}).running_thread(task_b, "fixture-b");
    w.context_switch(t0 + 1000, 0, idle, task_a);
    const std::vector<std::uint64_t> chain = {perf_abi::context_user, 0x401000};
    w.record(t0 + 2000, 0, group.sample(t0 + 2000, 0, task_a.pid, task_a.tid, chain, {3000, 1000}));
    w.record(t0 + 4000, 0, group.sample(t0 + 4000, 0, task_a.pid, task_a.tid, chain, {2000, 1500}));
    w.context_switch(t0 + 5000, 0, task_a, task_b);
    w.record(t0 + 6000, 0, group.sample(t0 + 6000, 0, task_b.pid, task_b.tid, chain, {6000, 500}));
    w.context_switch(t0 + 9000, 0, task_b, idle);

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0xd05, "fixture-core"));
    file.frame(w.attributes_frame());
    proc_frame_builder_t group_attributes;
    file.frame(group.add_attributes(group_attributes).frame());
    file.frame(w.tasks_frame());
    file.frame(w.perf_frame());
    // Daemon time in the perf clock: the same times as the perf records.
    block_counter_frame_builder_t first(0);
    first.record(static_cast<std::int32_t>(level), 3)
        .daemon_perf_clock_time(static_cast<std::int64_t>(t0 + 2000))
        .record(static_cast<std::int32_t>(level), 5)
        .core(0)
        .record(static_cast<std::int32_t>(temperature), 400)
        .core(second_core)
        .record(static_cast<std::int32_t>(temperature), 410);
    file.frame(first.frame());
    block_counter_frame_builder_t second(0);
    second.daemon_perf_clock_time(static_cast<std::int64_t>(t0 + 6000))
        .record(static_cast<std::int32_t>(state), 5)
        .record(static_cast<std::int32_t>(level), 7)
        .core(0)
        .record(static_cast<std::int32_t>(temperature), 0)
        .record(static_cast<std::int32_t>(temperature), 0)
        .thread(task_b.tid)
        .record(static_cast<std::int32_t>(hits), 9);
    file.frame(second.frame());
    capture.write_data_file(0, file);
}

class counter_capture_database : public testing::Test {
protected:
    counter_capture_database()
    {
        write_counter_capture(root);
        cancellation_predicate_t cancelled;
        quiet_generation_progress_t progress;
        result = zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress);
    }

    struct value_t {
        std::int64_t time;
        db_counter_value_t value;
        friend bool operator==(const value_t&, const value_t&) = default;
    };

    std::vector<value_t> values(std::uint32_t key) const
    {
        std::vector<value_t> found;
        for (const auto& record : capture_db_reader_t(root / "db").counter_values(db_root_type_key_t::capture_counters, key)) {
            found.push_back({record.time, record.value});
        }
        return found;
    }

    /// The thread of each backtrace's tid, from the samples of A and B.
    std::pair<std::uint64_t, std::uint64_t> utids() const
    {
        const auto backtraces = capture_db_reader_t(root / "db").backtraces();
        EXPECT_EQ(backtraces.size(), 3u);
        if (backtraces.size() != 3) {
            return {};
        }
        return {backtraces[0].value.utid, backtraces[2].value.utid};
    }

    scratch_directory_t scratch;
    boost::filesystem::path root = scratch.path() / "capture";
    zqcformat::capture::analysis_result_t result{};
};

TEST_F(counter_capture_database, group_reads_are_shared_out_over_the_threads_that_ran_on_the_cpu)
{
    ASSERT_EQ(result, zqcformat::capture::analysis_result_t::success);
    const auto [a, b] = utids();
    ASSERT_NE(a, b);
    // Each group read counts since the CPU's previous one: the first covers the time since A's
    // switch-in, the third is halved between A (until its switch-out at 4000) and B.
    EXPECT_EQ(values(cycles), (std::vector<value_t>{{0, {0, a, 1000, 3000}},
                                                    {1000, {0, a, 2000, 2000}},
                                                    {3000, {0, a, 1000, 3000}},
                                                    {4000, {0, b, 1000, 3000}}}));
    EXPECT_EQ(values(instructions), (std::vector<value_t>{{0, {0, a, 1000, 1000}},
                                                          {1000, {0, a, 2000, 1500}},
                                                          {3000, {0, a, 1000, 250}},
                                                          {4000, {0, b, 1000, 250}}}));
    // The samples keep their deltas by attribute key.
    const auto backtraces = capture_db_reader_t(root / "db").backtraces();
    ASSERT_EQ(backtraces.size(), 3u);
    EXPECT_EQ(backtraces[0].value.classification, 1u);
    EXPECT_EQ(backtraces[1].value.values, (std::vector<db_backtrace_t::value_t>{{10, 2000}, {11, 1500}}));
    EXPECT_EQ(backtraces[2].value.values, (std::vector<db_backtrace_t::value_t>{{10, 6000}, {11, 500}}));
}

TEST_F(counter_capture_database, block_counter_readings_reach_their_streams_per_core_thread_or_system)
{
    ASSERT_EQ(result, zqcformat::capture::analysis_result_t::success);
    const auto [a, b] = utids();
    // Absolute system-wide values are held until the next one (the last until the end); a
    // reading before the frame's first time record lands at -1.
    EXPECT_EQ(values(level), (std::vector<value_t>{{-1, {0, none, 0, 3}}, {1000, {0, none, 0, 5}}, {5000, {0, none, 0, 7}}}));
    // Per core; two zeros in a row are one record.
    EXPECT_EQ(values(temperature),
              (std::vector<value_t>{{1000, {0, none, 0, 400}}, {1000, {1, none, 0, 410}}, {5000, {0, none, 0, 0}}}));
    // A process counter's reading belongs to the frame's thread.
    EXPECT_EQ(values(hits), (std::vector<value_t>{{5000, {0, b, 0, 9}}}));
    // An activity value beyond the last state takes the last slot, in the activity stream.
    const auto activities = capture_db_reader_t(root / "db").activities(db_root_type_key_t::capture_activity, state);
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].time, 5000);
    EXPECT_EQ(activities[0].value, (db_activity_t{false, 2, 0, none, 0}));
    EXPECT_FALSE(capture_db_reader_t(root / "db").has_counter(db_root_type_key_t::capture_counters, state));
}

TEST_F(counter_capture_database, counters_xml_lists_each_counter_that_got_values_with_its_highest_device)
{
    ASSERT_EQ(result, zqcformat::capture::analysis_result_t::success);
    const auto metadata = analysis::db::read::read_counters_metadata(root / "db");
    std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> found;
    for (const auto& [key, machines] : metadata.static_counters) {
        ASSERT_EQ(machines.size(), 1u);
        const auto& machine = machines.begin()->second;
        EXPECT_EQ(machines.begin()->first, 0u);
        found[key] = {machine.definition->common.counter_name, machine.max_device_no};
    }
    EXPECT_EQ(found, (std::map<std::uint32_t, std::pair<std::string, std::uint32_t>>{
                         {cycles, {"Fixture_cycles", 0}},
                         {instructions, {"Fixture_instructions", 0}},
                         {level, {"Board_level", 0}},
                         {temperature, {"Fixture_temperature", 1}},
                         {hits, {"Board_hits", 0}},
                         {state, {"Board_state", 0}}}));
    // No metric event keys: no metrics.
    EXPECT_TRUE(metadata.metrics.empty());
}

TEST(counter_capture_core_above_core_count, a_block_counter_reading_of_a_core_above_the_core_count_keeps_its_value_and_reads_back)
{
    // The target has 2 cores; a reading names core 5. Generation keeps it on device 5, and the
    // database it wrote reads back whole, counters.xml with max_device_no 5 included.
    scratch_directory_t scratch;
    const boost::filesystem::path root = scratch.path() / "capture";
    write_counter_capture(root, 5);
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    ASSERT_EQ(zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress),
              zqcformat::capture::analysis_result_t::success);
    EXPECT_NO_THROW((void)analysis::db::read::read_db_metadata(analysis::capture_directory_t(root)));
    const auto metadata = analysis::db::read::read_counters_metadata(root / "db");
    const auto& machine = metadata.static_counters.at(temperature).at(0);
    EXPECT_EQ(machine.definition->common.basic_properties.core_count, 2u);
    EXPECT_EQ(machine.max_device_no, 5u);
    std::map<std::uint32_t, std::int64_t> by_device;
    for (const auto& record : capture_db_reader_t(root / "db").counter_values(db_root_type_key_t::capture_counters, temperature)) {
        if (record.time == 1000) {
            by_device[record.value.device] = record.value.value;
        }
    }
    EXPECT_EQ(by_device, (std::map<std::uint32_t, std::int64_t>{{0, 400}, {5, 410}}));
}

TEST_F(counter_capture_database, the_streams_command_prints_the_activity_stream_by_counter_key)
{
    ASSERT_EQ(result, zqcformat::capture::analysis_result_t::success);
    std::ostringstream out;
    ASSERT_EQ(tools::run_streams_command(root, 1, out), 0);
    EXPECT_EQ(out.str(), "1 " + std::to_string(state) + "/0 5000 activity slot=2 device=0 utid=-1 activity=0\n");
}

}
}
