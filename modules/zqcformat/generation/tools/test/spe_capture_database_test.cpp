// A capture with SPE data through generation: records of key 13 for the tasks the SPE switch
// records name, at their mapped times, with the bookmarks of lost, restored and colliding data
// and of a context id that does not match, and the CPUs that used the SPE description in
// counters.xml.

#include "core/cancellation_predicate.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/spe_packet_builder.hpp"
#include "test_support/capture/spe_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/generation/generate_db.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

namespace corvane::test {
namespace {

// Every time in the capture is written from this base, while the database counts from the earliest
// record, t0 + 1000; an event written at t0 + 7000 is expected at 6000.
constexpr std::uint64_t t0 = 1'000'000'000;
constexpr workload_task_t task_a{100, 100};
constexpr workload_task_t task_b{100, 101};
constexpr workload_task_t task_c{200, 200};
constexpr workload_task_t idle{0, 0};
constexpr std::uint64_t pc_flags = 0x8000'0000'0000'0000;  // the top byte is the packet's own

/// Two CPUs sampled by SPE: tasks A then B on CPU 0, C on CPU 1 with lost and colliding data; the
/// AUX streams are cut every 7 bytes, through packets.
struct capture_options_t {
    std::size_t piece_size = 7;
    /// Bytes after the records of task B.
    std::string trailing_bytes;
    bool sync_frame = true;
};

// Switches and AUX records of both CPUs are gathered in one writer, and the data file is put
// together at the end: summary, attributes, timer readings, AUX pieces, then the perf frame. A
// change to a time, task or sample here shifts the lists the tests below expect.
void write_spe_capture(const boost::filesystem::path& root, const capture_options_t& options = {})
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = 2;
    // The second configuration's attribute delivers no data.
    captured.body = "<counters>" + spe_workload_writer_t::captured_spe("fixture_spe")
                    + spe_workload_writer_t::captured_spe("unused_spe", 6) + "</counters>";
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    events_xml_t events;
    events.body = spe_workload_writer_t::events_body("fixture_spe", "Fixture SPE")
                  + spe_workload_writer_t::events_body("unused_spe", "Unused SPE");
    capture.write_descriptions(captured, {}, counters, events);

    spe_workload_writer_t w(2, t0);
    // Sample times are given on the capture clock and turned into timer counts here; the thread id
    // serves as the context id that must match the running task.
    const auto sample = [&](spe_packet_builder_t& p, std::uint64_t pc, std::uint64_t time, const workload_task_t& task) {
        p.sample(pc, w.timer_count(time), task.tid);
    };
    w.itrace_start(t0 + 1000, 0, task_a);
    spe_packet_builder_t a;
    sample(a, pc_flags | 0x400000, t0 + 2000, task_a);
    sample(a, 0x400010, t0 + 3000, task_a);
    // Expected at 2000, the time of the sample before it, and so with an interval of 0.
    a.padding(3).counter(16, 40).address(0x400020).end();  // no timer count: at the processed time
    w.aux(t0 + 5000, 0, task_a, a.bytes());
    w.switch_out(t0 + 6000, 0, task_a).switch_in(t0 + 6000, 0, task_b);
    spe_packet_builder_t b;
    sample(b, 0x400100, t0 + 7000, task_b);
    // No record is stored for this sample, but it leaves a bookmark at 6500 and still moves the
    // interval on: the next record, at 7000, is expected with 500 rather than 1000.
    sample(b, 0x400110, t0 + 7500, {100, 999});  // another thread's context id: dropped
    sample(b, 0x400120, t0 + 8000, task_b);
    // Empty by default. The malformed cases put their bytes here, behind complete samples, so the
    // damage starts at a packet boundary.
    b.raw(options.trailing_bytes);
    w.aux(t0 + 9000, 0, task_b, b.bytes());

    w.switch_in(t0 + 1000, 1, task_c);
    spe_packet_builder_t lost;
    sample(lost, 0x500000, t0 + 2000, task_c);
    // Flag 0x01 is perf's mark for a truncated AUX record. Its sample is not among the expected
    // records, and the "missing" bookmark stands at the time of the AUX record, 2000, not at the
    // sample's 1000.
    w.aux(t0 + 3000, 1, task_c, lost.bytes(), 0x01, false);
    spe_packet_builder_t c;
    sample(c, 0x500010, t0 + 4000, task_c);
    // The first data after the loss brings the "restored" bookmark, at the time of its first
    // sample, t0 + 4000 or 3000 in the database, not that of this AUX record.
    w.aux(t0 + 5000, 1, task_c, c.bytes());
    spe_packet_builder_t d;
    sample(d, 0x500020, t0 + 5500, task_c);
    // Flag 0x08 is perf's mark for a collision. The data is still decoded, so 0x500020 is expected
    // at 4500 besides the bookmark at 5000.
    w.aux(t0 + 6000, 1, task_c, d.bytes(), 0x08);
    w.switch_out(t0 + 7000, 1, task_c);

    data_file_builder_t file;
    summary_message_t message;
    message.monotonic_time = static_cast<std::int64_t>(t0);
    message.clock_monotonic_start = static_cast<std::int64_t>(t0);
    summary_frame_builder_t summary;
    summary.message(message).cores(2, 0xd0c, "fixture-core");
    file.frame(summary.frame());
    file.frame(w.attributes_frame());
    // Without this frame timer counts cannot be mapped to capture times, and generation ends with
    // an exception.
    if (options.sync_frame) {
        file.frame(w.sync_frame());
    }
    for (const frame_t& frame : w.aux_frames(options.piece_size)) {
        file.frame(frame);
    }
    file.frame(w.perf_frame());
    capture.write_data_file(0, file);
}

struct generated_t {
    zqcformat::capture::analysis_result_t result{};
    std::vector<capture_db_record_t<db_spe_t>> spe;
    std::vector<capture_db_record_t<db_annotation_t>> annotations;
};

// The database is read after a success alone; with another result both lists stay empty, so
// callers check the result first. Exceptions pass through, which the malformed cases rely on.
generated_t generate(const boost::filesystem::path& root)
{
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    generated_t g;
    g.result = zqcformat::capture::generate_db(cancelled, analysis::capture_directory_t(root), progress);
    if (g.result == zqcformat::capture::analysis_result_t::success) {
        const capture_db_reader_t reader(root / "db");
        g.spe = reader.spe();
        g.annotations = reader.annotations();
    }
    return g;
}

TEST(spe_capture_database, spe_records_reach_key_13_for_the_running_thread_at_their_mapped_times)
{
    scratch_directory_t scratch;
    write_spe_capture(scratch.path());
    const generated_t g = generate(scratch.path());
    ASSERT_EQ(g.result, zqcformat::capture::analysis_result_t::success);

    struct expected_t {
        std::int64_t time;
        std::uint32_t cpu;
        std::uint64_t address;
        std::uint8_t flags;
        // Time since the sample before it in the same AUX data, absent for the first: 2000 - 1000
        // gives 1000 for 0x400010, while 0x500020 has none although CPU 1 delivered a sample
        // earlier.
        std::optional<std::int64_t> interval;
    };
    // Capture time 0 is the earliest record, t0 + 1000. An AUX record names the task on its CPU
    // anew, which starts the task's intervals afresh, as a switch does.
    const std::vector<expected_t> expected{
        {1000, 0, 0x400000, 0x80, std::nullopt},
        {2000, 0, 0x400010, 0, 1000},
        {2000, 0, 0x400020, 0, 0},
        {3000, 1, 0x500010, 0, std::nullopt},
        {4500, 1, 0x500020, 0, std::nullopt},
        {6000, 0, 0x400100, 0, std::nullopt},
        {7000, 0, 0x400120, 0, 500},
    };
    std::vector<expected_t> found;
    std::set<std::uint64_t> utids_a;
    std::set<std::uint64_t> utids_b;
    for (const auto& record : g.spe) {
        found.push_back({record.time, record.value.cpu, record.value.address, record.value.pc_flags,
                         record.value.interval});
        EXPECT_EQ(record.value.path, -1) << "no mapping holds the pc";
        // CPU 0 changes from task A to task B at t0 + 6000, which is 5000 in the database, so that
        // time parts the records of the two tasks.
        if (record.value.cpu == 0) {
            (record.time < 5000 ? utids_a : utids_b).insert(record.value.utid);
        }
    }
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].time, expected[i].time);
        EXPECT_EQ(found[i].cpu, expected[i].cpu);
        EXPECT_EQ(found[i].address, expected[i].address);
        EXPECT_EQ(found[i].flags, expected[i].flags);
        EXPECT_EQ(found[i].interval, expected[i].interval);
    }
    ASSERT_EQ(utids_a.size(), 1u);
    ASSERT_EQ(utids_b.size(), 1u);
    EXPECT_NE(*utids_a.begin(), *utids_b.begin());
    EXPECT_NE(*utids_a.begin(), 0u);
    // The full record: the counters in index order, events, operation and presence.
    const db_spe_t& third = g.spe[2].value;
    EXPECT_EQ(third.counters, (std::vector<db_spe_t::counter_t>{{16, 40}}));
    EXPECT_EQ(third.present, 0);
    // The test gives sample() a pc, a timer count and a thread id alone, so the counter, events,
    // operation class and presence bits checked here are what the builder adds by itself.
    const db_spe_t& first = g.spe[0].value;
    EXPECT_EQ(first.counters, (std::vector<db_spe_t::counter_t>{{0, 8}}));
    EXPECT_EQ(first.events, 0x02u);
    EXPECT_EQ(first.operation_class, 1);
    EXPECT_EQ(first.present, 0x05);
}

TEST(spe_capture_database, lost_colliding_and_mismatching_data_become_bookmarks_and_one_warning)
{
    scratch_directory_t scratch;
    write_spe_capture(scratch.path());
    const generated_t g = generate(scratch.path());
    ASSERT_EQ(g.result, zqcformat::capture::analysis_result_t::success);
    std::vector<std::pair<std::int64_t, std::string>> bookmarks;
    for (const auto& record : g.annotations) {
        if (const auto* bookmark = std::get_if<db_bookmark_t>(&record.value)) {
            // Compared up to the first full stop, so the wording behind it does not matter; a text
            // without one is kept whole.
            bookmarks.emplace_back(record.time, bookmark->text.substr(0, bookmark->text.find('.')));
        }
    }
    EXPECT_EQ(bookmarks, (std::vector<std::pair<std::int64_t, std::string>>{
                             {2000, "SPE Aux data missing"},
                             {3000, "SPE Aux data restored"},
                             {5000, "SPE collision event"},
                             {6500, "Invalid SPE data"},
                         }));
    const std::string warnings = contents_of(scratch.path() / "db" / "warnings.xml");
    EXPECT_NE(warnings.find("title=\"Invalid SPE data\""), std::string::npos) << warnings;
}

TEST(spe_capture_database, counters_xml_lists_the_cpus_under_the_description_they_used)
{
    scratch_directory_t scratch;
    write_spe_capture(scratch.path());
    ASSERT_EQ(generate(scratch.path()).result, zqcformat::capture::analysis_result_t::success);
    const std::string counters = contents_of(scratch.path() / "db" / "counters.xml");
    // Positions in the text stand in for the XML structure: an element counts as part of a
    // description when it comes before that description's closing tag.
    const auto used = counters.find("Fixture SPE");
    const auto unused = counters.find("Unused SPE");
    ASSERT_NE(used, std::string::npos) << counters;
    ASSERT_NE(unused, std::string::npos) << counters;
    const auto cpu0 = counters.find("<vm vm=\"0\" device_no=\"0\"/>");
    const auto cpu1 = counters.find("<vm vm=\"0\" device_no=\"1\"/>");
    ASSERT_NE(cpu0, std::string::npos) << counters;
    ASSERT_NE(cpu1, std::string::npos) << counters;
    EXPECT_LT(cpu0, cpu1);
    // Both under the used description, none under the unused one.
    const auto used_end = counters.find("</spe>", used);
    EXPECT_LT(cpu1, used_end);
    const auto unused_end = counters.find("</spe>", unused);
    // The search starts at the unused description, so a vm element found past its closing tag
    // belongs to something later and is accepted, as is finding none.
    const auto unused_vm = counters.find("<vm ", unused);
    EXPECT_TRUE(unused_vm == std::string::npos || unused_vm > unused_end) << counters;
}

TEST(spe_capture_database, the_records_do_not_depend_on_where_the_aux_frames_were_cut)
{
    std::vector<std::vector<std::byte>> reference;
    // A size of 1 puts each byte in a piece of its own, so no packet longer than a byte arrives
    // whole; the larger sizes cut less often and at other places.
    for (const std::size_t piece : {1, 5, 64, 4096}) {
        SCOPED_TRACE(piece);
        scratch_directory_t scratch;
        write_spe_capture(scratch.path(), {piece, {}, true});
        const generated_t g = generate(scratch.path());
        ASSERT_EQ(g.result, zqcformat::capture::analysis_result_t::success);
        std::vector<std::vector<std::byte>> records;
        for (const auto& record : g.spe) {
            // Raw bytes are compared, so a difference in any stored field counts, including those
            // the first test does not look at.
            records.push_back(record.bytes);
        }
        // The first piece size sets the reference. The count of 7, three records of task A, two of
        // B and two of C, keeps empty results from agreeing with each other.
        if (reference.empty()) {
            reference = records;
            ASSERT_EQ(reference.size(), 7u);
        }
        EXPECT_EQ(records, reference);
    }
}

TEST(spe_capture_database, malformed_or_untimed_spe_data_ends_generation_without_a_database)
{
    struct case_t {
        const char* name;
        capture_options_t options;
        std::string message;
    };
    // Byte strings get an explicit length, since a literal alone would end at its zero byte. The
    // last case has no trailing bytes and leaves out the timer readings instead.
    const case_t cases[] = {
        {"a second extended prefix", {7, std::string("\x20\x21", 2), true}, "Invalid SPE byte sequence was received"},
        {"a reserved counter index", {7, std::string("\x9b\x01\x00", 3), true},
         "unexpected counter packet: Reserved SPE value was receeived"},
        {"a reserved address index", {7, std::string("\x21\xb0", 2) + std::string(8, '\0'), true},
         "unexpected address packet: Reserved SPE value was receeived"},
        {"no timer readings", {7, {}, false}, "timesync_info.spe_timestamp_mapper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory_t scratch;
        write_spe_capture(scratch.path(), c.options);
        try {
            generate(scratch.path());
            ADD_FAILURE() << "generated";
        }
        catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}
}
