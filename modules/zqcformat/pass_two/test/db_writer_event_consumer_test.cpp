/*
 * Drives a db_writer_event_consumer_t over a temporary database folder and checks what ends up on
 * disk, either as raw bytes or as decoded records. Each case that writes events builds a
 * database_t, feeds its sink with write, notify or annotation calls, then releases the streams and
 * closes the root before a reader opens the folder. Counter cases also parse a small capture
 * description, whose counters must outlive the sink, and they depend on call order: up-front
 * consumers, then thread switches, then readings, then the flush of held values. The last large
 * cases compare batched counter writes with the same readings written singly, using the single
 * writes as the reference.
 */
#include "zqcformat/pass_two/db_writer_event_consumer.hpp"

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "described_counters.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/folder_snapshot.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::zqcformat::db {
namespace {

using namespace analysis::db::write;
using bytes_t = std::vector<std::uint8_t>;

// Reads back as the 64-bit value with all bits set; in annotation records it takes the single byte
// 0x7F, the signed variable-length form of -1.
constexpr auto all_ones = unique_thread_id_t::system_wide;

// A plain cast without a range check, so a test can use small literal thread ids and compare them
// with the integers the reader returns.
unique_thread_id_t utid(std::uint64_t value)
{
    return static_cast<unique_thread_id_t>(value);
}

// Turns std::byte into integers so that expected records can be written as plain number lists and
// a mismatch prints as numbers.
bytes_t bytes_of(const std::vector<std::byte>& bytes)
{
    bytes_t out;
    for (const std::byte b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// File contents arrive as characters. Where char is signed, a byte such as 0x98 is negative, and
// the conversion to std::uint8_t wraps it back to 0x98.
bytes_t bytes_of(const std::string& text)
{
    return bytes_t(text.begin(), text.end());
}

/// A sink over a fresh database folder; `finish` releases the streams and closes the root the way
/// the end of pass two does, after which the folder can be read.
struct database_t {
    // Member order matters: root is created from the folder's path, and sink is built from root
    // and possibly no_counters. Destruction runs in reverse, so the sink goes before the root and
    // the root before the folder that holds its files.
    test::scratch_directory_t folder;
    capture::detail::counter_entries_t no_counters;
    std::unique_ptr<capture_db_root_t> root = create_capture_db_root(folder.path());
    db_writer_event_consumer_t sink;

    // A null counters pointer selects the empty no_counters, so no capture counter is described. A
    // caller that passes its own counters declares them before the database_t, which keeps them
    // alive until the sink is gone.
    explicit database_t(const capture::detail::counter_entries_t* counters = nullptr, bool off_cpu_profiling = false)
        : sink(*root, counters != nullptr ? *counters : no_counters, nullptr, off_cpu_profiling)
    {
    }

    // Call it once, after the last write: it releases the sink's streams. The sink object itself
    // remains, so latest_event_time can still be asked afterwards, as several tests do.
    test::capture_db_reader_t finish()
    {
        sink.release_streams();
        root->close();
        return test::capture_db_reader_t(folder.path());
    }
};

// Pins the order of creation as well as the set of entries, because ids are handed out in
// sequence. For example {1, 0, 4, 0, 2} puts directory 2 under parent 0 with key 4, and {1, 2, 0,
// 1, 3} puts stream 3 under directory 2. Adding or reordering an entry shifts the ids after it.
TEST(db_writer_event_consumer, creates_the_fixed_directories_and_streams_as_ids_2_to_13)
{
    database_t db;
    (void)db.finish();
    // The header, then one hierarchy record {1, parent, key, kind, id} per entry, and nothing else:
    // a stream without records has no index block.
    bytes_t expected{'1', '0', 'm', 'r', 't', 'S', 'b', 'D', 0x98, 0x03, 0, 0, 0, 1, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0};
    const bytes_t hierarchy{
        1, 0, 4,  0, 2,  1, 2,  0, 1, 3,  // annotations
        1, 0, 5,  0, 4,  1, 4,  0, 1, 5,  // backtrace samples
        1, 0, 6,  0, 6,  1, 6,  0, 0, 7,  // timeline and its machine directory
        1, 0, 11, 0, 8,  1, 8,  0, 1, 9,  // idle
        1, 0, 12, 0, 10, 1, 10, 0, 1, 11, // scheduler
        1, 0, 13, 0, 12, 1, 12, 0, 1, 13, // SPE samples
    };
    expected.insert(expected.end(), hierarchy.begin(), hierarchy.end());
    EXPECT_EQ(bytes_of(test::contents_of(db.folder.path() / "index.db")), expected);
    // Before the first event the latest time is -1; creating the directories and streams does not
    // count as an event.
    EXPECT_EQ(db.sink.latest_event_time(), -1);
}

// Pins the record payloads. The time is not part of these bytes, since it is kept as the record's
// key; the events are written at 10 to 60, yet no payload holds those numbers.
TEST(db_writer_event_consumer, writes_idle_scheduler_and_annotation_records_byte_for_byte)
{
    database_t db;
    db.sink.write_idle_record(10, 3, false);
    db.sink.write_idle_record(20, 200, true);
    db.sink.write_context_switch_record(30, 2, utid(7), 1);
    db.sink.write_thread_exit(40, utid(5));
    db.sink.write_annotation(50, annotation_bookmark_record_t{all_ones, 1, "b"});
    db.sink.write_annotation(60, annotation_text_record_t{utid(5), 0, INT32_MIN, 2, "t"});
    const auto reader = db.finish();

    const auto idle = reader.idle();
    ASSERT_EQ(idle.size(), 2u);
    EXPECT_EQ(bytes_of(idle[0].bytes), (bytes_t{0x03, 0x00}));
    // CPU 200 needs two bytes in the variable-length form: the low seven bits are 0x48, stored as
    // 0xC8 with the continuation bit, followed by 0x01. The last byte is the running flag.
    EXPECT_EQ(bytes_of(idle[1].bytes), (bytes_t{0xC8, 0x01, 0x01}));

    const auto scheduler = reader.scheduler();
    ASSERT_EQ(scheduler.size(), 2u);
    // Both kinds of scheduler record share one stream, so a leading byte tells them apart: 0 for a
    // switch, followed by CPU, thread and reason, and 1 for an exit, followed by the thread.
    EXPECT_EQ(bytes_of(scheduler[0].bytes), (bytes_t{0x00, 0x02, 0x07, 0x01}));
    EXPECT_EQ(bytes_of(scheduler[1].bytes), (bytes_t{0x01, 0x05}));

    const auto annotations = reader.annotations();
    ASSERT_EQ(annotations.size(), 2u);
    EXPECT_EQ(bytes_of(annotations[0].bytes), (bytes_t{0x00, 0x7F, 0x01, 0x01, 'b'}));
    // INT32_MIN is written as a signed variable-length number: four groups of seven zero bits,
    // then -8 in the last group, which gives 0x80 four times and 0x78. The text follows its
    // length, here 1.
    EXPECT_EQ(bytes_of(annotations[1].bytes), (bytes_t{0x01, 0x05, 0x00, 0x80, 0x80, 0x80, 0x80, 0x78, 0x02, 0x01, 't'}));
    EXPECT_EQ(db.sink.latest_event_time(), 60);
}

// Sequence numbers count from 0 within each stream in the order of writing, so they tell records
// of equal time apart and show when a record was written late.
TEST(db_writer_event_consumer, records_read_back_with_their_time_and_per_stream_sequence)
{
    database_t db;
    const std::vector<std::byte> image{std::byte{1}, std::byte{2}, std::byte{3}};
    db.sink.write_annotation(-1, annotation_group_name_record_t{utid(3), 2, 9, "group"});
    db.sink.write_annotation(5, annotation_channel_name_record_t{utid(3), 2, -4, 9, "channel"});
    db.sink.write_annotation(5, annotation_visual_record_t{utid(4), image});
    db.sink.write_annotation(7, annotation_text_record_t{utid(4), 1, 12, 0xFFFFFFFF, "hello"});
    // A context switch and an exit at one time keep their order through the sequence.
    db.sink.write_thread_exit(1'000, utid(9));
    db.sink.write_context_switch_record(1'000, 1, utid(2), 0);
    // Written last but carrying the earliest scheduler time, so it gets sequence 2 and is still
    // read first.
    db.sink.write_context_switch_record(999, 0, all_ones, 4);
    db.sink.write_idle_record(2'000'000'000, 0xFFFFFFFF, true);
    const auto reader = db.finish();

    const auto annotations = reader.annotations();
    ASSERT_EQ(annotations.size(), 4u);
    const std::vector<test::db_annotation_t> expected_annotations{
        test::db_group_name_t{3, 2, 9, "group"},
        test::db_channel_name_t{3, 2, -4, 9, "channel"},
        test::db_visual_t{4, image},
        test::db_text_t{4, 1, 12, 0xFFFFFFFF, "hello"},
    };
    // Time and sequence of each annotation. The channel name and the visual share time 5 and keep
    // their written order through sequences 1 and 2; the time -1 sorts before them.
    const std::vector<std::pair<std::int64_t, std::uint64_t>> annotation_keys{{-1, 0}, {5, 1}, {5, 2}, {7, 3}};
    for (std::size_t i = 0; i < annotations.size(); ++i) {
        EXPECT_EQ(annotations[i].value, expected_annotations[i]) << i;
        EXPECT_EQ(std::make_pair(annotations[i].time, annotations[i].sequence), annotation_keys[i]) << i;
    }

    // Index order: (time, sequence), so the late-written switch at 999 comes first.
    const auto scheduler = reader.scheduler();
    ASSERT_EQ(scheduler.size(), 3u);
    // The system-wide id comes back with all 64 bits set, so the scheduler record does not cut it
    // down to 32 bits.
    EXPECT_EQ(scheduler[0].value, test::db_scheduler_t(test::db_context_switch_t{0, ~std::uint64_t{0}, 4}));
    EXPECT_EQ(scheduler[0].sequence, 2u);
    EXPECT_EQ(scheduler[1].value, test::db_scheduler_t(test::db_thread_exit_t{9}));
    EXPECT_EQ(scheduler[1].sequence, 0u);
    EXPECT_EQ(scheduler[2].value, test::db_scheduler_t(test::db_context_switch_t{1, 2, 0}));
    EXPECT_EQ(scheduler[2].sequence, 1u);

    const auto idle = reader.idle();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].value, (test::db_idle_t{0xFFFFFFFF, true}));
    EXPECT_EQ(idle[0].time, 2'000'000'000);
    EXPECT_EQ(db.sink.latest_event_time(), 2'000'000'000);
}

/// Listeners that log what they hear, in one shared log.
struct recording_monitor_t final : scheduler_trace_event_stream_consumer_t, idle_event_stream_consumer_t {
    std::string name;
    std::vector<std::string>* log;
    recording_monitor_t(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(&l) {}
    void on_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t u, std::uint32_t reason) override
    {
        log->push_back(name + " switch " + std::to_string(t) + " " + std::to_string(cpu) + " " +
                       std::to_string(static_cast<std::uint64_t>(u)) + " " + std::to_string(reason));
    }
    // Logged so that an unexpected call would show up: the ordering test sends an idle
    // notification and expects idle lines from it, with no running line from the monitors on the
    // context switch list.
    void on_running_state(std::int64_t t, std::uint32_t cpu, bool running) override
    {
        log->push_back(name + " running " + std::to_string(t) + " " + std::to_string(cpu) + " " + std::to_string(running));
    }
    void on_thread_exit(std::int64_t t, unique_thread_id_t u) override
    {
        log->push_back(name + " exit " + std::to_string(t) + " " + std::to_string(static_cast<std::uint64_t>(u)));
    }
    void on_idle(std::int64_t t, std::uint32_t cpu, bool running) override
    {
        log->push_back(name + " idle " + std::to_string(t) + " " + std::to_string(cpu) + " " + std::to_string(running));
    }
};

// Hears exits without being a context switch monitor. Its fixed prefix sets its lines apart from
// those of the named monitors.
struct recording_exit_consumer_t final : thread_exit_event_stream_consumer_t {
    std::vector<std::string>* log;
    explicit recording_exit_consumer_t(std::vector<std::string>& l) : log(&l) {}
    void on_thread_exit(std::int64_t t, unique_thread_id_t u) override
    {
        log->push_back("consumer exit " + std::to_string(t) + " " + std::to_string(static_cast<std::uint64_t>(u)));
    }
};

// The exit consumer is registered first yet must hear the exit last, so its place comes from its
// kind and not from the time of registration. The two monitors are added in opposite orders to the
// switch and idle lists, which shows that each list keeps its own order.
TEST(db_writer_event_consumer, tells_monitors_before_consumers_of_an_exit_in_list_order)
{
    database_t db;
    std::vector<std::string> log;
    recording_monitor_t delta("delta", log);
    recording_monitor_t attributable("attributable", log);
    recording_exit_consumer_t consumer(log);
    db.sink.add_thread_exit_consumer(consumer);
    db.sink.add_context_switch_consumer(delta);
    db.sink.add_context_switch_consumer(attributable);
    db.sink.add_idle_consumer(attributable);
    db.sink.add_idle_consumer(delta);

    db.sink.notify_context_switch(5, 1, utid(8), 3);
    db.sink.notify_idle(6, 2, false);
    db.sink.write_thread_exit(7, utid(8));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "delta switch 5 1 8 3",
                       "attributable switch 5 1 8 3",
                       "attributable idle 6 2 0",
                       "delta idle 6 2 0",
                       "delta exit 7 8",
                       "attributable exit 7 8",
                       "consumer exit 7 8",
                   }));
    // Listening writes nothing; the exit wrote its record.
    EXPECT_EQ(db.sink.latest_event_time(), 7);
    // One record for the exit, although three listeners heard it, and none for the switch that was
    // passed to notify_context_switch.
    EXPECT_EQ(db.finish().scheduler().size(), 1u);
}

// Runs the same events with and without off-CPU profiling. Both runs end with one sample at time
// 10; the difference lies in when it is written and in its duration.
TEST(db_writer_event_consumer, an_exit_writes_the_held_backtrace_sample_before_the_exit_record)
{
    for (const bool off_cpu_profiling : {false, true}) {
        database_t db(nullptr, off_cpu_profiling);
        EXPECT_EQ(db.sink.holds_backtraces(), off_cpu_profiling);
        constexpr std::uint32_t context_switch = 2;
        // Held with off-CPU profiling, written at once as a timer sample without.
        db.sink.backtrace_streams().write_sample(10, 1, utid(5), context_switch, 0, {{0x1000, -1}}, {}, {});
        // The exit of another thread must leave the held sample alone. Had it released the sample,
        // the duration would be 20; released by thread 5's own exit at 40, it is 40 - 10 = 30.
        db.sink.write_thread_exit(30, utid(6));
        db.sink.write_thread_exit(40, utid(5));
        const auto reader = db.finish();
        const auto samples = reader.backtraces();
        ASSERT_EQ(samples.size(), 1u) << off_cpu_profiling;
        EXPECT_EQ(samples[0].value.utid, 5u);
        EXPECT_EQ(samples[0].time, 10);
        // A held sample records how long its thread was off the CPU, up to the exit.
        EXPECT_EQ(samples[0].value.duration, off_cpu_profiling ? 30 : 0);
        EXPECT_EQ(reader.scheduler().size(), 2u);
    }
}

// Leaves a slice and a held sample open on purpose, so that end_of_stream has to finish both. It
// must run before finish, while the streams can still be written.
TEST(db_writer_event_consumer, the_end_of_stream_closes_slices_and_writes_held_samples_at_the_latest_time)
{
    database_t db(nullptr, true);
    constexpr std::uint32_t context_switch = 2;
    db.sink.begin_async_annotation(10, utid(5), 1, 7, "g", "t");
    db.sink.backtrace_streams().write_sample(15, 1, utid(5), context_switch, 0, {{0x1000, -1}}, {}, {});
    // Ends and pops that match nothing write nothing but still move the latest time.
    db.sink.end_async_annotation(40, utid(6), 1, "g");
    db.sink.pop_nested_annotation(50, utid(5), "nothing open");
    EXPECT_EQ(db.sink.latest_event_time(), 50);
    db.sink.end_of_stream();
    const auto reader = db.finish();

    const auto annotations = reader.annotations();
    ASSERT_EQ(annotations.size(), 4u);
    // The closing record takes time 50, the time of the unmatched pop, and not 10 or 15, the times
    // of the last events that opened something.
    EXPECT_EQ(annotations[3].time, 50);
    EXPECT_EQ(annotations[3].value, (test::db_annotation_t{test::db_text_t{5, 2, INT_MAX, 0xffd0d0d0u, ""}}));
    const auto samples = reader.backtraces();
    ASSERT_EQ(samples.size(), 1u);
    // The sample is held from 15 to the latest time 50, which gives 35.
    EXPECT_EQ(samples[0].value.duration, 35);
}

// Repeats the steps of finish by hand, because a write has to be tried between releasing the
// streams and closing the root. The failed write must leave the root closable and the earlier
// record readable.
TEST(db_writer_event_consumer, a_released_sink_writes_nothing_more)
{
    database_t db;
    db.sink.write_idle_record(1, 0, true);
    db.sink.release_streams();
    EXPECT_THROW(db.sink.write_idle_record(2, 0, false), assertion_failure_t);
    db.root->close();
    EXPECT_EQ(test::capture_db_reader_t(db.folder.path()).idle().size(), 1u);
}

// Follows values from their typed key to a stream. The key's type matters as much as its number: 7
// is accepted as a capture key but dropped as an atrace activity, an annotation or a tracepoint
// key.
TEST(db_writer_event_consumer, counter_and_activity_values_reach_the_streams_of_their_key)
{
    const described_counters_t capture("<counter key='7' counter='Test_state'/>"
                                       "<counter key='8' counter='Test_cycles'/>"
                                       "<counter key='9' counter='Test_level'/>");
    ASSERT_EQ(capture.properties.counters.size(), 3u);
    database_t db(&capture.properties.counters);
    auto& sink = db.sink;
    using analysis::db::db_root_type_key_t;
    using pass_two::annotation_counter_key_t;
    using pass_two::atrace_counter_key_t;
    using pass_two::capture_counter_key_t;
    using pass_two::tracepoint_counter_key_t;

    // Dropped: no stream or consumer takes them, and the latest event time stays.
    sink.write_activity_switch(1, capture_counter_key_t{8}, 0, 1, all_ones, 1);
    sink.write_activity_stop(1, capture_counter_key_t{70}, 0, 1, all_ones);
    sink.write_activity_switch(1, atrace_counter_key_t{7}, 0, 1, all_ones, 1);
    sink.write_activity_switch(1, annotation_counter_key_t{7}, 0, 1, all_ones, 1);
    sink.write_counter_value(1, capture_counter_key_t{70}, 0, utid(1), 5);
    sink.write_counter_value(1, annotation_counter_key_t{7}, 0, utid(1), 5);
    sink.write_counter_value(1, tracepoint_counter_key_t{7}, 0, utid(1), 5);
    EXPECT_EQ(sink.latest_event_time(), -1);

    // The activity events and the activity counter's values share one stream.
    sink.write_activity_switch(10, capture_counter_key_t{7}, 0, 1, utid(4), 3);
    sink.write_counter_value(20, capture_counter_key_t{7}, 0, utid(4), 0);
    // A stop without a core is stored with core 0, as the third expected activity {true, 1, 0, 4,
    // 0} shows.
    sink.write_activity_stop(30, capture_counter_key_t{7}, std::nullopt, 1, utid(4));
    // An absolute value is held until the end of the replay.
    sink.write_counter_value(40, capture_counter_key_t{9}, std::nullopt, std::nullopt, 12);
    // Unlike capture key 70 above, an atrace key needs no description: this value is stored under
    // the atrace counters.
    sink.write_counter_value(50, atrace_counter_key_t{70}, std::nullopt, utid(4), 5);
    EXPECT_EQ(sink.latest_event_time(), 50);
    // Writes the held value of key 9 at its own time, 40, and not at the time of the flush. It has
    // to come before finish, which releases the streams.
    sink.flush_pending_counters();

    const auto reader = db.finish();
    std::vector<std::pair<std::int64_t, test::db_activity_t>> activities;
    for (const auto& r : reader.activities(db_root_type_key_t::capture_activity, 7)) {
        activities.emplace_back(r.time, r.value);
    }
    EXPECT_EQ(activities, (std::vector<std::pair<std::int64_t, test::db_activity_t>>{
                              {10, {false, 1, 0, 4, 3}}, {20, {false, 0, 0, 4, 0}}, {30, {true, 1, 0, 4, 0}}}));
    const auto level = reader.counter_values(db_root_type_key_t::capture_counters, 9);
    ASSERT_EQ(level.size(), 1u);
    EXPECT_EQ(level[0].time, 40);
    // The fields are core, thread, duration and value. A missing core is stored as 0 and a missing
    // thread as the system-wide id.
    EXPECT_EQ(level[0].value, (test::db_counter_value_t{0, ~std::uint64_t{0}, 0, 12}));
    const auto atrace = reader.counter_values(db_root_type_key_t::atrace_counters, 70);
    ASSERT_EQ(atrace.size(), 1u);
    EXPECT_EQ(atrace[0].value, (test::db_counter_value_t{0, 4, 0, 5}));
    // A dropped key leaves no counter entry behind, not even an empty one.
    EXPECT_FALSE(reader.has_counter(db_root_type_key_t::capture_counters, 70));
    EXPECT_FALSE(reader.has_counter(db_root_type_key_t::capture_counters, 8));
    EXPECT_FALSE(reader.has_counter(db_root_type_key_t::annotation_counters, 7));
}

TEST(db_writer_event_consumer, cpu_counters_follow_the_threads_the_monitors_see_switching_in)
{
    // Key 8 is a CPU delta with an event code: shared among the threads that ran on the CPU.
    const described_counters_t capture("<counter key='8' counter='Cpu_cycles' event='0x11'/>"
                                       "<counter key='9' counter='Test_proc'/>");
    database_t db(&capture.properties.counters);
    auto& sink = db.sink;
    // Called before the first switch, so that the consumer of key 8 already exists when thread 4
    // comes in at 100, well before its first value at 150.
    sink.create_up_front_counter_consumers();
    sink.notify_context_switch(100, 1, utid(4), 0);
    // A delta covers the time since the CPU's last known point: 10 at 150 goes to thread 4 for 100
    // to 150, and its record is stamped with the start, 100.
    sink.write_counter_value(150, pass_two::capture_counter_key_t{8}, 1, std::nullopt, 10);
    sink.notify_context_switch(200, 1, utid(5), 0);
    sink.notify_idle(250, 1, false);
    // The 30 cover 150 to 350, but the CPU ran for just 100 of that. Thread 4 has 150 to 200 and
    // thread 5 has 200 to 250, so each gets 30 * 50 / 100 = 15; the idle 100 take no share.
    sink.write_counter_value(350, pass_two::capture_counter_key_t{8}, 1, std::nullopt, 30);
    // A held absolute process value is written at its thread's exit.
    sink.write_counter_value(360, pass_two::capture_counter_key_t{9}, std::nullopt, utid(5), 6);
    // There is no flush in this test, so the process value found below can have been written by
    // nothing but this exit.
    sink.write_thread_exit(370, utid(5));
    const auto reader = db.finish();
    std::vector<std::pair<std::int64_t, test::db_counter_value_t>> cycles;
    for (const auto& r : reader.counter_values(analysis::db::db_root_type_key_t::capture_counters, 8)) {
        cycles.emplace_back(r.time, r.value);
    }
    // 150 to 200 is thread 4's, 200 to 250 thread 5's, and the CPU is idle after.
    EXPECT_EQ(cycles, (std::vector<std::pair<std::int64_t, test::db_counter_value_t>>{
                          {100, {1, 4, 50, 10}}, {150, {1, 4, 50, 15}}, {200, {1, 5, 50, 15}}}));
    const auto proc = reader.counter_values(analysis::db::db_root_type_key_t::capture_counters, 9);
    ASSERT_EQ(proc.size(), 1u);
    EXPECT_EQ(proc[0].value, (test::db_counter_value_t{0, 5, 0, 6}));
}

// Feeds the same six readings through write_counter_values and through write_counter_value, each
// into a fresh database, and compares the records and the latest event time.
TEST(db_writer_event_consumer, counter_values_written_together_write_what_they_write_one_by_one)
{
    // A CPU delta shared among threads, a CPU level and a key nothing describes.
    const described_counters_t capture("<counter key='8' counter='Cpu_cycles' event='0x11'/>"
                                       "<counter key='9' counter='Cpu_level'/>");
    using pass_two::capture_counter_key_t;
    const std::vector<pass_two::timed_counter_event_t> readings{
        {150, {1u, std::nullopt, capture_counter_key_t{8}, 10}},
        {150, {1u, std::nullopt, capture_counter_key_t{70}, 99}},
        {150, {0u, std::nullopt, capture_counter_key_t{9}, 4}},
        {350, {1u, std::nullopt, capture_counter_key_t{8}, 30}},
        {350, {0u, std::nullopt, capture_counter_key_t{9}, 0}},
        {360, {1u, std::nullopt, capture_counter_key_t{70}, 1}},
    };
    using values_t = std::vector<std::pair<std::int64_t, test::db_counter_value_t>>;
    // What one way of writing leaves behind. The latest time is taken from the sink, the other two
    // are read back from the closed database.
    struct written_t {
        values_t cycles;
        values_t level;
        std::int64_t latest;
    };
    const auto write = [&](bool together) {
        database_t db(&capture.properties.counters);
        auto& sink = db.sink;
        sink.create_up_front_counter_consumers();
        sink.notify_context_switch(100, 1, utid(4), 0);
        if (together) {
            // The return value is the number of leading readings dealt with. The undescribed key
            // 70 counts among them although nothing is stored for it, so the result is 3 and not
            // 2.
            EXPECT_EQ(sink.write_counter_values(std::span(readings).subspan(0, 3)), 3u);
        } else {
            for (std::size_t i = 0; i < 3; ++i) {
                sink.write_counter_value(readings[i].timestamp, readings[i].event.counter, readings[i].event.core,
                                         std::nullopt, readings[i].event.value);
            }
        }
        // Falls between the two groups of readings, so the delta of 30 at 350 has to be split
        // between threads 4 and 5 in both ways of writing.
        sink.notify_context_switch(200, 1, utid(5), 0);
        if (together) {
            // A value with a task ends what is written together: it is the caller's.
            std::vector<pass_two::timed_counter_event_t> rest(readings.begin() + 3, readings.end());
            rest.push_back({370, {1u, pass_two::task_id_t{5, true, 7}, capture_counter_key_t{8}, 50}});
            rest.push_back({380, {1u, std::nullopt, capture_counter_key_t{8}, 60}});
            // Handling stops at the reading with a task and does not skip past it: the plain
            // reading at 380 stays unhandled too, so the result is 3 of 5. Handling it would push
            // the latest time to 380 and break the comparison below.
            EXPECT_EQ(sink.write_counter_values(rest), readings.size() - 3);
        } else {
            for (std::size_t i = 3; i < readings.size(); ++i) {
                sink.write_counter_value(readings[i].timestamp, readings[i].event.counter, readings[i].event.core,
                                         std::nullopt, readings[i].event.value);
            }
        }
        // The undescribed key's last value does not move the latest event time.
        written_t written{{}, {}, sink.latest_event_time()};
        sink.flush_pending_counters();
        const auto reader = db.finish();
        for (const auto& r : reader.counter_values(analysis::db::db_root_type_key_t::capture_counters, 8)) {
            written.cycles.emplace_back(r.time, r.value);
        }
        for (const auto& r : reader.counter_values(analysis::db::db_root_type_key_t::capture_counters, 9)) {
            written.level.emplace_back(r.time, r.value);
        }
        EXPECT_FALSE(reader.has_counter(analysis::db::db_root_type_key_t::capture_counters, 70));
        return written;
    };
    const written_t one_by_one = write(false);
    const written_t together = write(true);
    // The last reading is at 360 but belongs to the undescribed key 70, so 350 remains the latest.
    // This check and the two after it keep the comparison from passing on two empty results.
    EXPECT_EQ(one_by_one.latest, 350);
    EXPECT_FALSE(one_by_one.cycles.empty());
    EXPECT_FALSE(one_by_one.level.empty());
    EXPECT_EQ(together.cycles, one_by_one.cycles);
    EXPECT_EQ(together.level, one_by_one.level);
    EXPECT_EQ(together.latest, one_by_one.latest);
}

// Compares whole database files and not just decoded values, so batching must not change the order
// of records or the way they are laid out.
TEST(db_writer_event_consumer, runs_of_cpu_values_write_the_database_they_write_one_by_one)
{
    // Keys 8 and 10 are CPU deltas (8 follows running changes too), 9 a CPU level, 70 nothing.
    const described_counters_t capture("<counter key='8' counter='Cpu_cycles' event='0x11'/>"
                                       "<counter key='10' counter='Cpu_cycles'/>"
                                       "<counter key='9' counter='Cpu_level'/>");
    using pass_two::capture_counter_key_t;
    using readings_t = std::vector<pass_two::timed_counter_event_t>;
    // Builds a reading without a task, since a task would end a batch early. A missing core is
    // allowed and is used in the case that mixes keys.
    const auto reading = [](std::int64_t t, std::optional<std::uint32_t> core, std::uint32_t key, std::uint64_t value) {
        return pass_two::timed_counter_event_t{t, {core, std::nullopt, capture_counter_key_t{key}, value}};
    };
    // Between runs: a switch to a thread (utid > 0) or the CPU going idle (utid 0).
    struct switch_t {
        std::int64_t t;
        std::uint32_t cpu;
        std::uint64_t utid;
    };
    // One scenario: switches that set up the threads, then runs of readings. After each run the
    // writer below switches threads on CPUs 0 to 3.
    struct case_t {
        std::string name;
        std::vector<switch_t> switches_before;
        std::vector<readings_t> runs;
    };
    readings_t long_run;
    for (std::uint32_t i = 0; i < 150; ++i) {
        // Times go from 400 to 404, thirty readings each, while core and key change at every step.
        // Reading 31, for instance, is at time 401 on core 1 for key 10 with value 31 * 37 % 11 =
        // 3. As the core changes each time, this run falls apart into stretches of a single
        // reading.
        long_run.push_back(reading(400 + i / 30, i % 3, i % 2 == 0 ? 8 : 10, i * 37 % 11));
    }
    const std::vector<case_t> cases{
        {"zero values and values before the capture start",
         {{100, 1, 4}},
         {{reading(-1, 1, 8, 5), reading(-1, 1, 10, 0), reading(150, 1, 8, 0)},
          {reading(200, 1, 8, 7), reading(200, 1, 10, 3), reading(300, 1, 8, 0), reading(300, 1, 10, 9)}}},
        {"fresh states and values again at their time",
         {},
         {{reading(150, 0, 8, 10), reading(150, 0, 8, 11), reading(150, 0, 10, 12)},
          {reading(150, 0, 8, 13), reading(250, 0, 8, 14), reading(250, 0, 10, 15), reading(250, 0, 10, 16)}}},
        {"switches between the values",
         {{100, 1, 4}, {120, 2, 6}},
         {{reading(150, 1, 8, 10), reading(150, 1, 10, 20), reading(150, 2, 8, 30)},
          {reading(350, 1, 8, 30), reading(350, 1, 10, 40), reading(350, 2, 8, 50), reading(350, 2, 10, 60)}}},
        {"several CPUs in turn",
         {{100, 0, 4}, {100, 1, 5}, {100, 3, 6}},
         {{reading(150, 0, 8, 1), reading(150, 1, 8, 2), reading(150, 3, 8, 3), reading(150, 2, 8, 4)},
          {reading(250, 3, 8, 5), reading(250, 0, 8, 6), reading(250, 1, 10, 7), reading(250, 2, 10, 8)}}},
        {"a run mixing keys",
         {{100, 1, 4}},
         {{reading(150, 1, 8, 10), reading(150, 1, 70, 99), reading(150, 0, 9, 4), reading(150, 1, 10, 5),
           reading(150, std::nullopt, 70, 1), reading(150, 1, 9, 2), reading(150, 0, 8, 6)},
          {reading(350, 1, 9, 0), reading(350, 1, 8, 30), reading(360, 1, 70, 1), reading(360, 0, 10, 3)}}},
        {"more values than one gathering holds", {{100, 0, 4}, {100, 1, 5}, {390, 2, 6}}, {long_run, long_run}},
    };
    // Whole runs, or as they reach a consumer on another thread: stretches of one time and core.
    enum class way_t { one_by_one, runs, stretches };
    // Cuts a run wherever time or core changes. In the first run of the case that mixes keys, the
    // cores 1, 1, 0, 1, none, 1, 0 give six stretches, of which the first holds two readings.
    const auto write_stretches = [](db_writer_event_consumer_t& sink, const readings_t& run) {
        for (std::size_t begin = 0; begin < run.size();) {
            std::size_t end = begin;
            std::vector<pass_two::counter_reading_t> readings;
            // The first comparison sets the reading at begin against itself, so end moves on at
            // least once and the outer loop ends. Two missing cores compare equal and stay in one
            // stretch.
            for (; end < run.size() && run[end].timestamp == run[begin].timestamp
                   && run[end].event.core == run[begin].event.core;
                 ++end) {
                readings.push_back({run[end].event.counter, run[end].event.value});
            }
            sink.write_counter_values(pass_two::counter_stretch_t{run[begin].timestamp, run[begin].event.core, std::nullopt, readings});
            begin = end;
        }
    };
    // Plays one case into a fresh database in the given way. Apart from the calls that write the
    // readings the steps are identical, so a difference in the result comes from those calls.
    const auto write = [&](const case_t& c, way_t way) {
        database_t db(&capture.properties.counters);
        auto& sink = db.sink;
        sink.create_up_front_counter_consumers();
        for (const switch_t& s : c.switches_before) {
            sink.notify_context_switch(s.t, s.cpu, utid(s.utid), 0);
        }
        // The switches after the first run are at 500 and those after the second at 600. The
        // readings in the cases are all earlier, 404 being the latest.
        std::int64_t later = 500;
        for (const readings_t& run : c.runs) {
            if (way == way_t::runs) {
                sink.write_counter_values(run);
            } else if (way == way_t::stretches) {
                write_stretches(sink, run);
            } else {
                for (const pass_two::timed_counter_event_t& r : run) {
                    sink.write_counter_value(r.timestamp, r.event.counter, r.event.core, std::nullopt, r.event.value);
                }
            }
            // Each CPU switches before the next run, so that its values are shared out.
            for (std::uint32_t cpu = 0; cpu < 4; ++cpu) {
                sink.notify_context_switch(later, cpu, utid(7 + cpu), 0);
            }
            later += 100;
        }
        // Taken before the flush, so it reflects the events themselves and not the writing of held
        // values.
        const std::int64_t latest = sink.latest_event_time();
        sink.flush_pending_counters();
        const auto reader = db.finish();
        EXPECT_TRUE(reader.has_counter(analysis::db::db_root_type_key_t::capture_counters, 8)) << c.name;
        std::map<std::string, std::string> files = test::folder_snapshot(db.folder.path());
        // Left out of the comparison; the remaining files must match byte for byte.
        files.erase("state.xml");
        return std::pair(latest, files);
    };
    for (const case_t& c : cases) {
        const auto one_by_one = write(c, way_t::one_by_one);
        for (const way_t way : {way_t::runs, way_t::stretches}) {
            const auto together = write(c, way);
            const std::string name = c.name + (way == way_t::runs ? " in runs" : " in stretches");
            EXPECT_EQ(together.first, one_by_one.first) << name;
            // Equal counts, together with the lookup of each reference file below, mean that both
            // databases hold the same set of file names. The check stops the test here, as
            // comparing contents would be of little use otherwise.
            ASSERT_EQ(together.second.size(), one_by_one.second.size()) << name;
            for (const auto& [file, bytes] : one_by_one.second) {
                // Not printed: the files are long.
                ASSERT_TRUE(together.second.contains(file)) << name << ": " << file;
                EXPECT_TRUE(together.second.at(file) == bytes) << name << ": " << file;
            }
        }
    }
}

// No value is written in this test, so a counter found in the database can come just from
// create_up_front_counter_consumers. The first three cases must leave no entry and the last three
// must have one.
TEST(db_writer_event_consumer, creates_the_consumers_of_qualifying_counters_before_their_first_value)
{
    using analysis::db::db_root_type_key_t;
    struct case_t {
        const char* name;
        std::string counters;
        std::uint32_t key;
        // The kind of counter decides the root to look under: activity counters are expected among
        // the activities, the others among the capture counters.
        db_root_type_key_t root_key;
        bool created;
    };
    const std::vector<case_t> cases{
        {"absolute CPU counter without event code", "<counter key='9' counter='Cpu_level'/>", 9,
         db_root_type_key_t::capture_counters, false},
        {"system-wide counter with an event code", "<counter key='8' counter='Test_cycles'/>", 8,
         db_root_type_key_t::capture_counters, false},
        {"system-wide activity counter", "<counter key='7' counter='Test_state'/>", 7,
         db_root_type_key_t::capture_activity, false},
        {"CPU counter with an event code", "<counter key='8' counter='Cpu_cycles'/>", 8,
         db_root_type_key_t::capture_counters, true},
        {"CPU activity counter, maybe per process", "<counter key='7' counter='Cpu_state'/>", 7,
         db_root_type_key_t::capture_activity, true},
        {"system-wide absolute process counter", "<counter key='10' counter='Test_proc'/>", 10,
         db_root_type_key_t::capture_counters, true},
    };
    for (const auto& c : cases) {
        // Declared before the database so that the counters it points to outlive the sink.
        const described_counters_t capture(c.counters);
        database_t db(&capture.properties.counters);
        db.sink.create_up_front_counter_consumers();
        EXPECT_EQ(db.finish().has_counter(c.root_key, c.key), c.created) << c.name;
    }
}

// Creating a root does not create its folder. The failure must surface as a codec_exception_t that
// names the file concerned; another type of exception would leave the try block uncaught and fail
// the test.
TEST(db_writer_event_consumer, a_database_folder_that_cannot_be_created_is_a_codec_error)
{
    test::scratch_directory_t folder;
    try {
        (void)create_capture_db_root(folder.path() / "missing");
        FAIL() << "a root over a missing folder was created";
    }
    catch (const codec_exception_t& e) {
        // The exception carries the code value 0, so the message is what tells a caller which file
        // could not be created.
        EXPECT_EQ(e.code().value(), 0);
        EXPECT_NE(std::string(e.what()).find("data.db could not be created"), std::string::npos) << e.what();
    }
}

}
}
