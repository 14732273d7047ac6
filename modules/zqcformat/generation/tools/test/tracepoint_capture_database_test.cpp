// A capture whose perf samples carry kernel tracepoint records, through generation: scheduler
// switches, idle levels, CPU frequencies, the GPU driver's software counters and job-slot
// activity, the daemon's bookmarks, texts and custom counters reach the database and
// counters.xml; broken formats and daemon records end generation.

#include "written_attributes.hpp"

#include "core/assertion_failure.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/counter_description_builders.hpp"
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

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace corvane::test {
namespace {

using key_t = analysis::db::db_root_type_key_t;
using record_t = tracepoint_record_builder_t;

// Goes into captured.xml, the perf writer and the summary frame, which must agree. The CPU list of
// write_tracepoint_capture has two literal entries, so a change here needs one there too.
constexpr std::uint32_t cpu_count = 2;
// Both clocks of the summary message start here and every hit is placed at an offset from it, so
// expected times can be written as plain offsets.
constexpr std::uint64_t t0 = 1000000000;
constexpr workload_task_t idle{0, 0};
constexpr workload_task_t server{300, 300};
constexpr workload_task_t server_thread{300, 301};

// Event keys, counting up from 3 to 8. A key joins a hit to its format: write_tracepoint_capture
// registers the format's id under it, and each w.tracepoint call must name the key of the format
// that laid out its bytes.
enum : std::int32_t { sched_switch_key = 3, cpu_idle_key, cpu_frequency_key, bookmark_key, text_key, counter_key };

/// The formats of the capture, by the key of their event.
struct formats_t {
    // The number is the tracepoint id. It reaches the capture twice, through the event's attribute
    // and through the format text, and both are taken from this one builder so that they cannot
    // differ.
    tracepoint_format_builder_t sched_switch = sched_switch_format(316);
    tracepoint_format_builder_t cpu_idle = cpu_idle_format(568);
    tracepoint_format_builder_t cpu_frequency = cpu_frequency_format(565);
    tracepoint_format_builder_t bookmark = pellux_bookmark_format(1001);
    tracepoint_format_builder_t text = pellux_text_format(1002);
    tracepoint_format_builder_t counter = pellux_counter_format(1003);
};

using events_by_key_t = std::vector<std::pair<std::int32_t, const tracepoint_format_builder_t*>>;

/// Writes a capture of two CPUs and two GPU cores, of fixture-server (and its thread 301) with the configured counters
/// of `counters_body` (captured.xml's "counters" element) and a tracepoint event per format under
/// its key; `events` adds the hits, `extra_formats` further format texts.
void write_tracepoint_capture(const boost::filesystem::path& root, const std::string& counters_body,
                              const events_by_key_t& events_by_key,
                              const std::function<void(perf_workload_writer_t&)>& events,
                              const std::vector<std::string>& extra_formats = {})
{
    // The description files are written first, then the workload is collected in w and the format
    // texts in tracing, and only at the end are both turned into the frames of the data file.
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = cpu_count;
    // Two cores, so that the gpu_id 1 in the GPU driver's records names a core that the capture
    // describes.
    captured.gpu_cores = 2;
    captured.body = counters_body;
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    perf_workload_writer_t w(tools::sampling_attribute(), tools::side_band_attribute(), cpu_count);
    w.running_process(server.pid, "/opt/fixture/bin/fixture-server", "fixture-server", {})
        .running_thread(server_thread, "fixture-worker");
    proc_frame_builder_t tracing;
    tracing.ftrace_header_event(kernel_header_event_text()).ftrace_header_page(kernel_header_page_text());
    // One builder supplies both the id of the perf event and the format text, which is what lets a
    // record's raw bytes be decoded. The pointers are only read during this call, so the caller's
    // formats need to live no longer than that.
    for (const auto& [key, format] : events_by_key) {
        w.tracepoint_event(key, format->id());
        tracing.tracepoint_format(format->text());
    }
    // These texts get no perf event and no key, so no hit can refer to them. They test the reading
    // of the format text alone.
    for (const std::string& text : extra_formats) {
        tracing.tracepoint_format(text);
    }
    // Has to come after the events are registered, as the hits name their keys, and before the
    // frames are taken from w below, or the hits would be missing from them.
    events(w);

    data_file_builder_t file;
    summary_message_t message;
    message.monotonic_time = static_cast<std::int64_t>(t0);
    message.clock_monotonic_start = static_cast<std::int64_t>(t0);
    summary_frame_builder_t summary;
    summary.message(message).cores(cpu_count, 0xd05, "fixture-core");
    // Attributes and formats go ahead of the perf data, whose records can be read only with their
    // help.
    file.frame(summary.frame());
    file.frame(w.attributes_frame());
    file.frame(tracing.frame());
    file.frame(w.tasks_frame());
    file.frame(w.perf_frame());
    capture.write_data_file(0, file);
}

/// Writes a capture with one frequency counter (key 50) whose tracepoint events are the formats'.
void write_capture(const boost::filesystem::path& root, const formats_t& formats,
                   const std::function<void(perf_workload_writer_t&)>& events,
                   const std::vector<std::string>& extra_formats = {})
{
    // All six events are registered even if the test's callback hits none of them. Only the
    // frequency counter is configured; the other events need no entry in captured.xml to reach the
    // database.
    write_tracepoint_capture(root,
                             "<counters><counter key='50' type='Linux_power_cpu_freq' title='Clock' name='Frequency' "
                             "class='absolute' display='average' units='Hz'/></counters>",
                             {{sched_switch_key, &formats.sched_switch}, {cpu_idle_key, &formats.cpu_idle},
                              {cpu_frequency_key, &formats.cpu_frequency}, {bookmark_key, &formats.bookmark},
                              {text_key, &formats.text}, {counter_key, &formats.counter}},
                             events, extra_formats);
}

// Runs the whole generation with a predicate that nothing cancels. Exceptions are let through on
// purpose, as the tests of broken input catch them by type.
zqcformat::capture::analysis_result_t generate(const boost::filesystem::path& root)
{
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    return zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress);
}

// Gives each test a directory of its own and a fresh set of formats. The order of the members
// matters: root is built from scratch, so scratch must be declared first. A test may replace a
// format, but must do so before it writes the capture.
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
        // The thread that leaves the CPU is both the record's own pid and its prev_pid. prev_state
        // tells why it left, and the flags of the scheduler record are derived from it.
        const auto switch_record = [&](workload_task_t from, std::uint64_t prev_state, workload_task_t to) {
            return record_t(f.sched_switch, static_cast<std::int32_t>(from.tid))
                .text("prev_comm", "prev").set("prev_pid", from.tid).set("prev_state", prev_state)
                .text("next_comm", "next").set("next_pid", to.tid).bytes();
        };
        w.tracepoint(t0 + 100000, 0, idle, sched_switch_key, switch_record(idle, 0, server));
        // Idle state 1 is entered here and left at 300000, where the state is 0xffffffff, that is
        // -1 in 32 bits. The idle stream is expected to hold false for the first and true for the
        // second.
        w.tracepoint(t0 + 200000, 1, idle, cpu_idle_key, record_t(f.cpu_idle, 0).set("state", 1).set("cpu_id", 1).bytes());
        // The kernel reports the frequency in kHz while the counter is configured in Hz, so
        // 1800000 here must come out as 1800000000.
        w.tracepoint(t0 + 250000, 1, idle, cpu_frequency_key,
                     record_t(f.cpu_frequency, 0).set("state", 1800000).set("cpu_id", 1).bytes());
        w.tracepoint(t0 + 300000, 1, idle, cpu_idle_key,
                     record_t(f.cpu_idle, 0).set("state", 0xffffffff).set("cpu_id", 1).bytes());
        w.tracepoint(t0 + 400000, 0, server, bookmark_key,
                     record_t(f.bookmark, 300).set("tid", 300).set("color", 0xff0000ff).text("label", "checkpoint").bytes());
        // One text record gives two annotations: the name of the channel "phase", which is new,
        // and then the text "load" in that channel.
        w.tracepoint(t0 + 410000, 0, server, text_key,
                     record_t(f.text, 300).set("tid", 300).set("color", 7).text("channel", "phase").text("label", "load").bytes());
        // The record holds its value as raw unsigned bits, hence the cast. With isdelta 0 the
        // values are expected back as they were sent.
        const auto counter_record = [&](const std::string& units, std::int64_t value) {
            return record_t(f.counter, 300).set("tid", 300).text("title", "Net").text("name", "Packets")
                .text("units", units).set("isdelta", 0).set("value", static_cast<std::uint64_t>(value)).bytes();
        };
        // Two hits with the same title and name but different units. They are expected to form one
        // counter, which keeps the units of the first, "packets", and holds both values, 12 and
        // 30.
        w.tracepoint(t0 + 420000, 0, server, counter_key, counter_record("packets", 12));
        w.tracepoint(t0 + 430000, 0, server, counter_key, counter_record("bytes", 30));
        // The server leaves with prev_state 1, interruptible sleep, unlike the idle task above,
        // which left with 0.
        w.tracepoint(t0 + 500000, 0, server, sched_switch_key, switch_record(server, 1, idle));
    });
    ASSERT_EQ(generate(root), zqcformat::capture::analysis_result_t::success);
    const capture_db_reader_t reader(root / "db");

    // prev_state 0 is "contention", interruptible sleep "wait_event".
    std::vector<std::pair<std::uint32_t, bool>> switches;
    // Stays 0 if no record with flags 1 is found. As 0 is also the utid of the idle task, the
    // assertion below stops the test before the annotations are compared with a meaningless utid.
    std::uint64_t server_utid = 0;
    for (const auto& record : reader.scheduler()) {
        // The scheduler stream holds several kinds of record, so other kinds are skipped, as is
        // CPU 1, which has no switch in this capture.
        if (const auto* s = std::get_if<db_context_switch_t>(&record.value); s != nullptr && s->cpu == 0) {
            switches.emplace_back(s->flags, s->utid == 0);
            if (s->flags == 1) {
                server_utid = s->utid;
            }
        }
    }
    // Two switches, three records: CPU 0 begins with an idle record of flags 0, the server comes
    // in with flags 1 after prev_state 0, and idle returns with flags 3 after prev_state 1.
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
    // Bookmark, channel name and text, in the order of their times. The count is asserted because
    // the lines below index the vector.
    ASSERT_EQ(values.size(), 3u);
    // The record carries only tid 300. Comparing with the utid from the scheduler stream shows
    // that both streams resolve the thread to the same one.
    EXPECT_EQ(std::get<db_bookmark_t>(values[0]), (db_bookmark_t{server_utid, 0xff0000ff, "checkpoint"}));
    const auto& channel = std::get<db_channel_name_t>(values[1]);
    EXPECT_EQ(channel.source, 0u);
    EXPECT_EQ(channel.name, "phase");
    // The channel's number is chosen during generation, so it is taken from the channel name
    // record rather than written out here.
    EXPECT_EQ(std::get<db_text_t>(values[2]), (db_text_t{server_utid, 0, channel.channel, 7, "load"}));

    const std::string counters = contents_of(root / "db" / "counters.xml");
    const auto element = counters.find("<kernel_annotation_counter");
    ASSERT_NE(element, std::string::npos) << counters;
    // Cuts out this one element, so that the searches below cannot match an attribute of another
    // counter.
    const std::string custom = counters.substr(element, counters.find("</kernel_annotation_counter>", element) - element);
    EXPECT_NE(custom.find("title=\"Net\""), std::string::npos) << custom;
    EXPECT_NE(custom.find("units=\"packets\""), std::string::npos) << custom;
    // The leading space keeps the search from matching an attribute whose name merely ends in key.
    // The pattern is six characters long, hence the offset of 6 below, and stoul stops at the
    // closing quote.
    const auto key_at = custom.find(" key=\"");
    ASSERT_NE(key_at, std::string::npos) << custom;
    const auto custom_key = static_cast<std::uint32_t>(std::stoul(custom.substr(key_at + 6)));
    std::vector<std::int64_t> custom_values;
    // Counters that the daemon's records define are kept under their own root type, apart from the
    // configured ones, and their key is known only from counters.xml.
    for (const auto& record : reader.counter_values(key_t::tracepoint_counters, custom_key)) {
        custom_values.push_back(record.value.value);
    }
    EXPECT_EQ(custom_values, (std::vector<std::int64_t>{12, 30}));
}

/// The GPU driver's software-counter tracepoints, in the layout the test gives them.
struct gpu_formats_t {
    // The order and sizes of the fields set the layout of the record's bytes. tgid and pid are
    // both present because a job may come without a pid.
    tracepoint_format_builder_t job_slots = tracepoint_format_builder_t("vosk_job_slots_event", 2001)
                                                .field("u32", "gpu_id", 4, false).field("u32", "event_id", 4, false)
                                                .field("u32", "tgid", 4, false).field("u32", "pid", 4, false);
    tracepoint_format_builder_t as_in_use = tracepoint_format_builder_t("vosk_mmu_as_in_use", 2002)
                                                .field("u32", "gpu_id", 4, false).field("u32", "event_id", 4, false);
    tracepoint_format_builder_t as_released = tracepoint_format_builder_t("vosk_mmu_as_released", 2003)
                                                  .field("u32", "gpu_id", 4, false).field("u32", "event_id", 4, false);
    // The event_id selects the counter and the value is signed, 64 bits wide.
    tracepoint_format_builder_t page_fault = tracepoint_format_builder_t("vosk_page_fault_insert_pages", 2004)
                                                 .field("u32", "gpu_id", 4, false).field("u32", "event_id", 4, false)
                                                 .field("s64", "value", 8, true);
    tracepoint_format_builder_t pm_status = tracepoint_format_builder_t("vosk_pm_status", 2005)
                                                .field("u32", "gpu_id", 4, false).field("u32", "event_id", 4, false)
                                                .field("u64", "value", 8, false);
    // There is no value field: the total itself travels in event_id, which is therefore 8 bytes
    // wide here and 4 in the other formats.
    tracepoint_format_builder_t total_pages = tracepoint_format_builder_t("vosk_total_alloc_pages_change", 2006)
                                                  .field("u32", "gpu_id", 4, false).field("u64", "event_id", 8, false);
};

// Keys 20 to 25, used in the same way as those of the kernel and daemon events.
enum : std::int32_t { job_slots_key = 20, as_in_use_key, as_released_key, page_fault_key, pm_status_key, total_pages_key };

/// The utid that applications.xml gives a thread.
std::uint64_t utid_of(const boost::filesystem::path& root, std::uint32_t tid)
{
    // The closing quote after the tid is part of the pattern, so 300 does not match a thread 3001.
    // A missing thread throws instead of returning 0, which would pass for the idle task.
    const std::string applications = contents_of(root / "db" / "applications.xml");
    boost::smatch match;
    if (!boost::regex_search(applications, match, boost::regex("<thread uid=\"([0-9]+)\" tid=\"" + std::to_string(tid) + "\""))) {
        throw std::runtime_error("no thread " + std::to_string(tid) + " in " + applications);
    }
    return std::stoull(match[1].str());
}

TEST_F(tracepoint_capture_database, gpu_driver_tracepoints_give_the_configured_software_counters_and_job_slot_activity)
{
    // Software counters of three GPU architectures; shader core 9 is no counter of the driver. The
    // tiler, address space 4, bitmap 0x130 and the opencl slot reach no configured counter.
    const auto counter = [](std::uint32_t key, const std::string& name, const std::string& counter_class) {
        counter_xml_t c;
        c.key = key;
        c.counter = name;
        c.title = "GPU";
        c.name = name;
        c.counter_class = counter_class;
        if (counter_class == "activity") {
            c.activities = {{"Job", 0xff0000ff}, {"Soft-stopped job", 0xff00ff00}};
        }
        return c;
    };
    // The number that ends a name picks the unit: SHADER_2 is bit 2 of the shader bitmap, MMU_AS_1
    // is address space 1. The fragment counter takes job slot 0 and the vertex counter slot 1.
    const std::string counters_body = configured_counters_xml({
        counter(60, "QELT_Vosk-Paskel_PM_SHADER_0", "absolute"), counter(61, "QELT_Vosk-Paskel_PM_SHADER_2", "absolute"),
        counter(62, "QELT_Vosk-Ormund_PM_L2_1", "absolute"),     counter(63, "QELT_Vosk-Tessary_MMU_AS_1", "absolute"),
        counter(64, "QELT_Vosk-Paskel_MMU_PAGE_FAULT_1", "absolute"), counter(65, "QELT_Vosk-Paskel_TOTAL_ALLOC_PAGES", "absolute"),
        counter(66, "QELT_Vosk-Paskel_PM_SHADER_9", "absolute"), counter(67, "QELT_Vosk-Paskel_fragment", "activity"),
        counter(68, "QELT_Vosk-Paskel_vertex", "activity")});
    const gpu_formats_t g;
    write_tracepoint_capture(
        root, counters_body,
        {{job_slots_key, &g.job_slots}, {as_in_use_key, &g.as_in_use}, {as_released_key, &g.as_released},
         {page_fault_key, &g.page_fault}, {pm_status_key, &g.pm_status}, {total_pages_key, &g.total_pages}},
        [&](perf_workload_writer_t& w) {
            const auto pm_status = [&](std::uint64_t t, std::uint32_t bitmap, std::uint64_t value) {
                // The power status is of the CPU that reports it, whatever GPU the record names.
                w.tracepoint(t0 + t, 0, server, pm_status_key,
                             record_t(g.pm_status, 300).set("gpu_id", 1).set("event_id", bitmap).set("value", value).bytes());
            };
            // 0x5 has bits 0 and 2 set, so shader cores 0 and 2 both go to 100. The next record,
            // 0x4, clears bit 0 only: core 0 gets a 0, and core 2, being unchanged, gets no second
            // value.
            pm_status(0, 0x100, 0x5);
            pm_status(10000, 0x100, 0x4);
            // 0x12 has bits 1 and 4 set. Bit 1 is the configured L2 counter, key 62, and bit 4 has
            // no counter to go to.
            pm_status(20000, 0x120, 0x12);
            pm_status(30000, 0x110, 0x1);
            pm_status(35000, 0x130, 0xff);
            const auto address_space = [&](std::uint64_t t, std::int32_t key, const tracepoint_format_builder_t& format,
                                           std::uint32_t as) {
                w.tracepoint(t0 + t, 1, server, key, record_t(format, 300).set("gpu_id", 1).set("event_id", as).bytes());
            };
            // Taking address space 1 into use gives key 63 the value 100 and releasing it gives 0.
            // Space 4 in between must leave that counter alone.
            address_space(40000, as_in_use_key, g.as_in_use, 1);
            address_space(45000, as_in_use_key, g.as_in_use, 4);
            address_space(50000, as_released_key, g.as_released, 1);
            w.tracepoint(t0 + 60000, 1, server, page_fault_key,
                         record_t(g.page_fault, 300).set("gpu_id", 1).set("event_id", 1).set("value", 16).bytes());
            // Each record is expected to write the total that held before it: 0 at 70000 and 10 at
            // 80000. The last total, 25, is not written, as no record follows it.
            for (const auto& [t, total] : {std::pair{70000, 10}, std::pair{80000, 25}}) {
                w.tracepoint(t0 + t, 1, server, total_pages_key,
                             record_t(g.total_pages, 300).set("gpu_id", 1).set("event_id", total).bytes());
            }
            // Event type in bits 24 to 27, job slot in bits 16 to 23.
            const auto job = [&](std::uint64_t t, std::uint32_t type, std::uint32_t slot, std::uint32_t pid) {
                w.tracepoint(t0 + t, 1, server, job_slots_key,
                             record_t(g.job_slots, 300).set("gpu_id", 1).set("event_id", (type << 24) | (slot << 16))
                                 .set("tgid", 300).set("pid", pid).bytes());
            };
            // The event_id values are 0x01000000, 0x02010000 and 0x04020000. The first goes to the
            // fragment counter, the second to the vertex counter, and its pid of 0 makes it fall
            // back to tgid 300.
            job(90000, 1, 0, 301);
            job(100000, 2, 1, 0);
            job(110000, 4, 2, 301);
        });
    ASSERT_EQ(generate(root), zqcformat::capture::analysis_result_t::success);
    const capture_db_reader_t reader(root / "db");

    struct expected_t {
        std::uint32_t key;
        // Time, device and value of each record, compared as a whole list, so that a surplus value
        // fails the test just as a missing one does.
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> values;
    };
    // Times from t0, the first record; devices the GPU core, or the reporting CPU for the power
    // status.
    const std::vector<expected_t> counters = {
        {60, {{0, 0, 100}, {10000, 0, 0}}},
        {61, {{0, 0, 100}}},
        {62, {{20000, 0, 100}}},
        {63, {{40000, 1, 100}, {50000, 1, 0}}},
        {64, {{60000, 1, 16}}},
        {65, {{70000, 1, 0}, {80000, 1, 10}}},
    };
    for (const expected_t& c : counters) {
        // Names the counter's key in a failure message, which would otherwise look the same for
        // all rounds of the loop.
        SCOPED_TRACE(c.key);
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> values;
        for (const auto& record : reader.counter_values(key_t::capture_counters, c.key)) {
            values.emplace_back(record.time, record.value.device, record.value.value);
        }
        EXPECT_EQ(values, c.values);
    }
    EXPECT_FALSE(reader.has_counter(key_t::capture_counters, 66));

    // Types 1 and 4 are slot index 1, others 0; a job without a pid belongs to its tgid.
    const std::uint64_t process_thread = utid_of(root, 300);
    const std::uint64_t worker_thread = utid_of(root, 301);
    const auto activities = [&](std::uint32_t key) {
        std::vector<std::pair<std::int64_t, db_activity_t>> result;
        for (const auto& record : reader.activities(key_t::capture_activity, key)) {
            result.emplace_back(record.time, record.value);
        }
        return result;
    };
    EXPECT_EQ(activities(67), (std::vector<std::pair<std::int64_t, db_activity_t>>{
                                  {90000, db_activity_t{false, 1, 1, worker_thread, 0}}}));
    EXPECT_EQ(activities(68), (std::vector<std::pair<std::int64_t, db_activity_t>>{
                                  {100000, db_activity_t{false, 0, 1, process_thread, 0}}}));
}

TEST_F(tracepoint_capture_database, a_malformed_format_text_ends_generation_with_code_25_and_the_text)
{
    // The field declares an array of 16 characters but gives its size as 17 bytes, which 16
    // elements cannot fill evenly. No event uses ID 77, so the text has to be rejected when it is
    // read, not when a record needs it.
    const std::string broken = "name: broken\nID: 77\nformat:\n\tfield:char name[16];\toffset:8;\tsize:17;\tsigned:0;\n";
    write_capture(root, formats, [](perf_workload_writer_t&) {}, {broken});
    try {
        generate(root);
        // Reached only if generate returns, whatever its result. An exception of another type is
        // not caught here and fails the test as well.
        FAIL() << "generation accepted the format";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code().value(), 25);
        // The message must quote the whole format text, so that the user can tell which of the
        // many formats is at fault.
        EXPECT_NE(std::string(e.what()).find(broken), std::string::npos) << e.what();
    }
}

TEST_F(tracepoint_capture_database, a_daemon_record_without_its_thread_field_ends_generation_with_the_assertion)
{
    // Name and id are those of the normal bookmark format, so the event is still taken for a
    // bookmark; only the tid field is left out.
    tracepoint_format_builder_t no_tid("pellux_bookmark", 1001);
    no_tid.field("u32", "color", 4, false).data_loc_string("label");
    // Has to happen before write_capture, which writes the format text, and the hit below is built
    // from the same format so that its bytes fit that text.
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
        // The whole message must be this name. Unlike the malformed text above, which gives a
        // codec error with a code, a readable format that lacks a required field ends in an
        // assertion.
        EXPECT_STREQ(e.what(), "tid_field");
    }
}

}
}
