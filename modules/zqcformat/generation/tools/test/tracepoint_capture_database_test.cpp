// A capture whose perf samples carry kernel tracepoint records, through generation: scheduler
// switches, idle levels, CPU frequencies, the daemon's bookmarks, texts and custom counters reach
// the database and counters.xml; broken formats and daemon records end generation.

#include "written_attributes.hpp"

#include "core/assertion_failure.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::test {
namespace {

using key_t = analysis::db::db_root_type_key_t;
using record_t = tracepoint_record_builder_t;

constexpr std::uint32_t cpu_count = 2;
constexpr std::uint64_t t0 = 1000000000;
constexpr workload_task_t idle{0, 0};
constexpr workload_task_t server{300, 300};

enum : std::int32_t { sched_switch_key = 3, cpu_idle_key, cpu_frequency_key, bookmark_key, text_key, counter_key };

/// The formats of the capture, by the key of their event.
struct formats_t {
    tracepoint_format_builder_t sched_switch = sched_switch_format(316);
    tracepoint_format_builder_t cpu_idle = cpu_idle_format(568);
    tracepoint_format_builder_t cpu_frequency = cpu_frequency_format(565);
    tracepoint_format_builder_t bookmark = pellux_bookmark_format(1001);
    tracepoint_format_builder_t text = pellux_text_format(1002);
    tracepoint_format_builder_t counter = pellux_counter_format(1003);
};

/// Writes a two-CPU capture with one frequency counter (key 50) whose tracepoint events are the
/// formats'; `events` adds the hits, `extra_formats` further format texts.
void write_capture(const boost::filesystem::path& root, const formats_t& formats,
                   const std::function<void(perf_workload_writer_t&)>& events,
                   const std::vector<std::string>& extra_formats = {})
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = cpu_count;
    captured.body = "<counters><counter key='50' type='Linux_power_cpu_freq' title='Clock' name='Frequency' "
                    "class='absolute' display='average' units='Hz'/></counters>";
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    perf_workload_writer_t w(tools::sampling_attribute(), tools::side_band_attribute(), cpu_count);
    w.running_process(server.pid, "/opt/fixture/bin/fixture-server", "fixture-server", {});
    const std::vector<std::pair<std::int32_t, const tracepoint_format_builder_t*>> events_by_key = {
        {sched_switch_key, &formats.sched_switch}, {cpu_idle_key, &formats.cpu_idle},
        {cpu_frequency_key, &formats.cpu_frequency}, {bookmark_key, &formats.bookmark},
        {text_key, &formats.text}, {counter_key, &formats.counter}};
    proc_frame_builder_t tracing;
    tracing.ftrace_header_event(kernel_header_event_text()).ftrace_header_page(kernel_header_page_text());
    for (const auto& [key, format] : events_by_key) {
        w.tracepoint_event(key, format->id());
        tracing.tracepoint_format(format->text());
    }
    for (const std::string& text : extra_formats) {
        tracing.tracepoint_format(text);
    }
    events(w);

    data_file_builder_t file;
    summary_message_t message;
    message.monotonic_time = static_cast<std::int64_t>(t0);
    message.clock_monotonic_start = static_cast<std::int64_t>(t0);
    summary_frame_builder_t summary;
    summary.message(message).cores(cpu_count, 0xd05, "fixture-core");
    file.frame(summary.frame());
    file.frame(w.attributes_frame());
    file.frame(tracing.frame());
    file.frame(w.tasks_frame());
    file.frame(w.perf_frame());
    capture.write_data_file(0, file);
}

zqcformat::capture::analysis_result_t generate(const boost::filesystem::path& root)
{
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    return zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress);
}

class tracepoint_capture_database : public testing::Test {
protected:
    scratch_directory_t scratch;
    boost::filesystem::path root = scratch.path() / "capture";
    formats_t formats;
};

TEST_F(tracepoint_capture_database, kernel_and_daemon_tracepoints_reach_their_streams)
{
    const formats_t& f = formats;
    write_capture(root, f, [&](perf_workload_writer_t& w) {
        const auto switch_record = [&](workload_task_t from, std::uint64_t prev_state, workload_task_t to) {
            return record_t(f.sched_switch, static_cast<std::int32_t>(from.tid))
                .text("prev_comm", "prev").set("prev_pid", from.tid).set("prev_state", prev_state)
                .text("next_comm", "next").set("next_pid", to.tid).bytes();
        };
        w.tracepoint(t0 + 100000, 0, idle, sched_switch_key, switch_record(idle, 0, server));
        w.tracepoint(t0 + 200000, 1, idle, cpu_idle_key, record_t(f.cpu_idle, 0).set("state", 1).set("cpu_id", 1).bytes());
        w.tracepoint(t0 + 250000, 1, idle, cpu_frequency_key,
                     record_t(f.cpu_frequency, 0).set("state", 1800000).set("cpu_id", 1).bytes());
        w.tracepoint(t0 + 300000, 1, idle, cpu_idle_key,
                     record_t(f.cpu_idle, 0).set("state", 0xffffffff).set("cpu_id", 1).bytes());
        w.tracepoint(t0 + 400000, 0, server, bookmark_key,
                     record_t(f.bookmark, 300).set("tid", 300).set("color", 0xff0000ff).text("label", "checkpoint").bytes());
        w.tracepoint(t0 + 410000, 0, server, text_key,
                     record_t(f.text, 300).set("tid", 300).set("color", 7).text("channel", "phase").text("label", "load").bytes());
        const auto counter_record = [&](const std::string& units, std::int64_t value) {
            return record_t(f.counter, 300).set("tid", 300).text("title", "Net").text("name", "Packets")
                .text("units", units).set("isdelta", 0).set("value", static_cast<std::uint64_t>(value)).bytes();
        };
        w.tracepoint(t0 + 420000, 0, server, counter_key, counter_record("packets", 12));
        w.tracepoint(t0 + 430000, 0, server, counter_key, counter_record("bytes", 30));
        w.tracepoint(t0 + 500000, 0, server, sched_switch_key, switch_record(server, 1, idle));
    });
    ASSERT_EQ(generate(root), zqcformat::capture::analysis_result_t::success);
    const capture_db_reader_t reader(root / "db");

    // prev_state 0 is "contention", interruptible sleep "wait_event".
    std::vector<std::pair<std::uint32_t, bool>> switches;
    std::uint64_t server_utid = 0;
    for (const auto& record : reader.scheduler()) {
        if (const auto* s = std::get_if<db_context_switch_t>(&record.value); s != nullptr && s->cpu == 0) {
            switches.emplace_back(s->flags, s->utid == 0);
            if (s->flags == 1) {
                server_utid = s->utid;
            }
        }
    }
    EXPECT_EQ(switches, (std::vector<std::pair<std::uint32_t, bool>>{{0, true}, {1, false}, {3, true}}));
    ASSERT_NE(server_utid, 0u);

    std::vector<db_idle_t> idle_records;
    for (const auto& record : reader.idle()) {
        if (record.value.core == 1) {
            idle_records.push_back(record.value);
        }
    }
    EXPECT_EQ(idle_records, (std::vector<db_idle_t>{{1, false}, {1, true}}));

    const auto frequencies = reader.counter_values(key_t::capture_counters, 50);
    // The counter is described system-wide, so its stream keeps no CPU.
    ASSERT_EQ(frequencies.size(), 1u);
    EXPECT_EQ(frequencies[0].value.value, 1800000000);

    const auto annotations = reader.annotations();
    std::vector<db_annotation_t> values;
    for (const auto& record : annotations) {
        values.push_back(record.value);
    }
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(std::get<db_bookmark_t>(values[0]), (db_bookmark_t{server_utid, 0xff0000ff, "checkpoint"}));
    const auto& channel = std::get<db_channel_name_t>(values[1]);
    EXPECT_EQ(channel.source, 0u);
    EXPECT_EQ(channel.name, "phase");
    EXPECT_EQ(std::get<db_text_t>(values[2]), (db_text_t{server_utid, 0, channel.channel, 7, "load"}));

    const std::string counters = contents_of(root / "db" / "counters.xml");
    const auto element = counters.find("<kernel_annotation_counter");
    ASSERT_NE(element, std::string::npos) << counters;
    const std::string custom = counters.substr(element, counters.find("</kernel_annotation_counter>", element) - element);
    EXPECT_NE(custom.find("title=\"Net\""), std::string::npos) << custom;
    EXPECT_NE(custom.find("units=\"packets\""), std::string::npos) << custom;
    const auto key_at = custom.find(" key=\"");
    ASSERT_NE(key_at, std::string::npos) << custom;
    const auto custom_key = static_cast<std::uint32_t>(std::stoul(custom.substr(key_at + 6)));
    std::vector<std::int64_t> custom_values;
    for (const auto& record : reader.counter_values(key_t::tracepoint_counters, custom_key)) {
        custom_values.push_back(record.value.value);
    }
    EXPECT_EQ(custom_values, (std::vector<std::int64_t>{12, 30}));
}

TEST_F(tracepoint_capture_database, a_malformed_format_text_ends_generation_with_code_25_and_the_text)
{
    const std::string broken = "name: broken\nID: 77\nformat:\n\tfield:char name[16];\toffset:8;\tsize:17;\tsigned:0;\n";
    write_capture(root, formats, [](perf_workload_writer_t&) {}, {broken});
    try {
        generate(root);
        FAIL() << "generation accepted the format";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code().value(), 25);
        EXPECT_NE(std::string(e.what()).find(broken), std::string::npos) << e.what();
    }
}

TEST_F(tracepoint_capture_database, a_daemon_record_without_its_thread_field_ends_generation_with_the_assertion)
{
    tracepoint_format_builder_t no_tid("pellux_bookmark", 1001);
    no_tid.field("u32", "color", 4, false).data_loc_string("label");
    formats.bookmark = no_tid;
    write_capture(root, formats, [&](perf_workload_writer_t& w) {
        w.tracepoint(t0 + 400000, 0, server, bookmark_key,
                     record_t(formats.bookmark, 300).set("color", 1).text("label", "x").bytes());
    });
    try {
        generate(root);
        FAIL() << "generation accepted the record";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "tid_field");
    }
}

}
}
