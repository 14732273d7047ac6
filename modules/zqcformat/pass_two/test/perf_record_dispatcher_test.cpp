/*
 * Feeds hand-built perf records to the dispatcher and checks which events it pushes, with which
 * task and time. A fixture registers the attribute that tells how a record's trailer is laid out,
 * a builder using the same attribute writes the records, and consume() passes them on as one block
 * for one CPU. Results are read from the recording queue or, for switch, SPE and throttle
 * bookkeeping, from the dispatcher's state. Trailers are written as pid, tid, time, two ids and
 * CPU, and the perf clock starts at 0 unless a test moves it, so trailer times reappear unchanged
 * as event times.
 */
#include "zqcformat/pass_two/perf_record_dispatcher.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "perf_pass_two_fixture.hpp"
#include "test_support/recording_log_sink.hpp"
#include "zqcformat/pass_two/make_task_id.hpp"
#include "zqcformat/pass_two/spe_data_processor.hpp"
#include "zqcformat/capture/detail/spe_target_description_mapper.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

namespace abi = test::perf_abi;
using testing::perf_fixture_t;

// Nobody on the CPU. It differs from the idle task, task(0, 0), by its invalid pid, so a
// comparison tells the two apart.
constexpr task_id_t no_task{0, false, 0};

constexpr task_id_t task(std::uint32_t pid, std::uint32_t tid)
{
    return {pid, true, tid};
}

/// The default attribute of the capture writer: trailer TID, TIME, CPU, with inherit.
struct default_fixture_t : perf_fixture_t {
    // Registered without ids, the attribute becomes the default one, so records need no id to find
    // it. The builder is a member and is therefore ready before this body runs.
    default_fixture_t() { add_attribute(1, builder.attribute()); }

    test::perf_record_builder_t builder{test::pea_t{}};
};

// Expects the block, consumed on CPU 0, to throw a codec exception with exactly this code and
// text. An exception of another type is not caught here and fails the test through the framework.
void expect_codec_error(perf_fixture_t& f, const std::vector<test::perf_record_t>& records, codec_error_t code,
                        const std::string& message)
{
    try {
        f.consume(0, records);
        ADD_FAILURE() << "no error, expected " << message;
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// One negative id is enough for the idle task, whichever of the two it is. A tid of 0 is replaced
// by the pid, so 5 and 0 give 5/5.
TEST(make_task_id, names_idle_for_negative_ids_and_the_process_for_tid_0)
{
    static_assert(make_task_id(-1, 7) == task(0, 0));
    static_assert(make_task_id(7, -1) == task(0, 0));
    static_assert(make_task_id(5, 0) == task(5, 5));
    static_assert(make_task_id(5, 6) == task(5, 6));
    EXPECT_TRUE(make_task_id(5, 0).pid_valid);
}

TEST(perf_record_dispatcher, skips_header_only_records_and_unhandled_types)
{
    default_fixture_t f;
    std::vector<test::perf_record_t> records;
    // These records have no payload at all. A LOST record among them would otherwise fail on its
    // missing fields, as the next test shows for one that is a word short.
    for (std::uint32_t type = 1; type <= 15; ++type) {
        records.push_back(test::make_perf_record(type, 0, {}));
    }
    // These do carry payload, so it is their type and not an empty body that gets them skipped.
    for (const std::uint32_t type : {0u, 16u, 0x7fffu, 0x8002u}) {
        records.push_back(test::make_perf_record(type, 0, {1, 2, 3}));
    }
    records.push_back(test::make_kallsyms_record("ffffffff81000000 T _text\n"));
    // A one-word daemon record carries no text.
    records.push_back(test::make_perf_record(0x8001, 0, {}));
    f.consume(0, records);
    EXPECT_TRUE(f.queue.entries.empty());
}

TEST(perf_record_dispatcher, reports_fields_beyond_the_record_and_reads_without_attribute)
{
    {
        // LOST reads two words, an id and a count, and gets one.
        default_fixture_t f;
        expect_codec_error(f, {test::make_perf_record(abi::record_lost, 0, {7})}, codec_error_t::input_too_short,
                           "perf-record-parser: Input too short");
    }
    {
        // EXIT holds its four ids in two words and its time in a third, which is the one left out
        // here.
        default_fixture_t f;
        expect_codec_error(f, {test::make_perf_record(abi::record_exit, 0, {1, 2})}, codec_error_t::input_too_short,
                           "perf-record-parser: Input too short");
    }
    {
        // Ids are in use and the trailer's id 0 names no attribute.
        perf_fixture_t f;
        test::pea_t pea;
        pea.sample_type |= abi::sample_id;
        test::perf_record_builder_t builder(pea);
        // Registering with an id leaves the default key unset, so there is no attribute to fall
        // back on when the lookup of id 0 fails.
        f.add_attribute(1, pea, {4});
        test::read_record_t read;
        read.values.entries = {{100, 0, 0}};
        expect_codec_error(f, {builder.read(read, {})}, codec_error_t::perf_record_no_attr_for_id,
                           "no matching attribute - cannot process PERF_RECORD_READ: Invalid perf data record - no attrib found for id");
    }
}

// A READ record whose trailer cannot be read completely is dropped without an error, and its time
// is not remembered for the CPU either.
TEST(perf_record_dispatcher, a_read_record_with_a_cut_trailer_does_nothing)
{
    default_fixture_t f;
    test::comm_t comm{10, 10, "app"};
    test::read_record_t read{10, 10, {}};
    read.values.entries = {{5, 0, 0}};
    auto cut = f.builder.read(read, {10, 10, 900, 0, 0, 3});
    // The trailer holds TID, TIME and CPU, so the word taken away is the CPU; time 900 is still
    // there and could be picked up by mistake.
    cut.words.pop_back();
    // The size has to follow the shorter content, since the next record is found by it.
    cut.with_size(static_cast<std::uint32_t>(cut.words.size() * 8));
    // The LOST record without trailer takes CPU 3's last time: the comm's, not the cut read's.
    f.consume(3, {f.builder.comm(comm, {10, 10, 500, 0, 0, 3}), cut, test::make_perf_record(abi::record_lost, 0, {1, 2})});
    const auto warnings = f.queue.of<warning_event_t<std::optional<task_id_t>>>();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, 500);
    // With no trailer there is no pid or tid to name, so the task stays empty instead of becoming
    // idle.
    EXPECT_FALSE(warnings[0].second->task.has_value());
}

TEST(perf_record_dispatcher, a_record_past_its_block_is_an_assertion_failure)
{
    default_fixture_t f;
    const std::string bytes = test::packed_block({f.builder.exit({5, 1, 5, 1, 100}, {5, 5, 100, 0, 0, 0})});
    corvane::codec::byte_cursor_t cursor(std::as_bytes(std::span(bytes.data(), bytes.size())));
    // The block is declared one byte shorter than the record, while the cursor still covers all of
    // it. The failure thus comes from the check against the block length and not from the cursor
    // running out.
    perf_record_context_t context{0, bytes.size() - 1, 0, 0};
    try {
        f.dispatcher.consume_record(cursor, context);
        ADD_FAILURE() << "the record was accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "(record_offset_in_block + record_size_in_bytes) <= block_length");
    }
    EXPECT_TRUE(f.queue.entries.empty());
}

// Two LOST records on one CPU give two warnings and two bookmarks: they are not merged, and each
// keeps its own time.
TEST(perf_record_dispatcher, lost_records_warn_and_bookmark_at_their_time)
{
    default_fixture_t f;
    f.consume(2, {f.builder.lost({1, 10}, {7, 8, 300, 0, 0, 2}), f.builder.lost({1, 10}, {7, 8, 400, 0, 0, 2})});
    const auto warnings = f.queue.of<warning_event_t<std::optional<task_id_t>>>();
    const auto bookmarks = f.queue.of<annotation_bookmark_event_t<task_id_t>>();
    ASSERT_EQ(warnings.size(), 2u);
    ASSERT_EQ(bookmarks.size(), 2u);
    EXPECT_EQ(warnings[1].first, 400);
    EXPECT_EQ(warnings[0].second->title, "Incomplete Capture");
    EXPECT_EQ(warnings[0].second->text,
              "Some data was lost during the capture process. This report will be incomplete.");
    EXPECT_EQ(warnings[0].second->category, 14u);
    EXPECT_EQ(warnings[0].second->severity, 2u);
    EXPECT_EQ(warnings[0].second->task, task(7, 8));
    EXPECT_EQ(bookmarks[0].second->colour, 0xffff0000u);
    EXPECT_EQ(bookmarks[0].second->task, task(7, 8));
    // The bookmark shows the same text as the warning, so a change to one has to reach the other.
    EXPECT_EQ(bookmarks[0].second->text, warnings[0].second->text);
}

// Times are taken relative to the clock base. With base 1000, the records at 500 and 600 fall at
// -500 and -400 and are dropped, while 1600 becomes 600.
TEST(perf_record_dispatcher, lost_data_before_the_capture_start_is_dropped)
{
    default_fixture_t f;
    f.mapper.perf_clock_base = 1000;
    f.consume(0, {f.builder.lost({1, 10}, {7, 8, 500, 0, 0, 0}), f.builder.lost_samples(3, {7, 8, 600, 0, 0, 0}),
                  f.builder.lost_samples(3, {7, 8, 1600, 0, 0, 0})});
    const auto warnings = f.queue.of<warning_event_t<std::optional<task_id_t>>>();
    // One entry in total means that LOST_SAMPLES pushes its warning without the bookmark that a
    // LOST record brings.
    ASSERT_EQ(f.queue.entries.size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, 600);
    EXPECT_EQ(warnings[0].second->title, "Incomplete Capture (PERF_RECORD_LOST_SAMPLES)");
}

// Two of the four records become events. The first mapping has no file behind it, and the second
// is marked as data by its misc flag although it names a file.
TEST(perf_record_dispatcher, mappings_of_code_files_only)
{
    default_fixture_t f;
    test::mmap_t anon{5, 5, 0x1000, 0x1000, 0, "//anon"};
    test::mmap_t data{5, 5, 0x2000, 0x1000, 0, "/lib/data.bin"};
    test::mmap2_t library{5, 6, 0x7f0000001000, 0x4000, 0x3000, 8, 1, 1234, 1, 5, 2, "/lib/libc.so.6"};
    test::mmap2_t with_id{5, 6, 0x7f0000100000, 0x2000, 0, 0, 0, 0, 0, 5, 2, "/lib/libm.so.6"};
    f.consume(0, {f.builder.mmap(anon, {5, 5, 10, 0, 0, 0}),
                  f.builder.mmap(data, {5, 5, 11, 0, 0, 0}, abi::misc_mmap_data | abi::misc_user),
                  f.builder.mmap2(library, {5, 6, 12, 0, 0, 0}),
                  f.builder.mmap2_with_build_id(with_id, "0123456789abcdefghij", {5, 6, 13, 0, 0, 0})});
    const auto maps = f.queue.of<thread_mmap_event_t<task_id_t>>();
    ASSERT_EQ(f.queue.entries.size(), 2u);
    ASSERT_EQ(maps.size(), 2u);
    // A build id takes the place of the device and inode fields in the record, and the path behind
    // it must still be read from the right offset.
    EXPECT_EQ(maps[1].second->path, "/lib/libm.so.6");
    EXPECT_EQ(maps[1].second->address, 0x7f0000100000u);
    EXPECT_EQ(maps[0].first, 12);
    EXPECT_EQ(maps[0].second->task, task(5, 6));
    EXPECT_EQ(maps[0].second->page_offset, 0x3000u);
    EXPECT_EQ(maps[0].second->address, 0x7f0000001000u);
    EXPECT_EQ(maps[0].second->length, 0x4000u);
    EXPECT_EQ(maps[0].second->path, "/lib/libc.so.6");
}

TEST(perf_record_dispatcher, names_forks_and_exits_take_their_tasks_and_times)
{
    default_fixture_t f;
    // The ids of the fork and exit records stand as pid, parent pid, tid, parent tid. The fork's
    // parent is -1 twice, which make_task_id turns into the idle task. The exit has pid 100 and
    // tid 0, for which it gives 100/100.
    f.consume(1, {f.builder.comm({100, 101, "worker-thread-1"}, {100, 101, 20, 0, 0, 1}, abi::misc_comm_exec),
                  f.builder.fork({100, static_cast<std::uint32_t>(-1), 101, static_cast<std::uint32_t>(-1), 30},
                                 {100, 101, 0, 0, 0, 1}),
                  f.builder.exit({100, 1, 0, 1, 40}, {100, 100, 999, 0, 0, 1})});
    const auto renames = f.queue.of<thread_rename_event_t<task_id_t>>();
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].first, 20);
    EXPECT_EQ(renames[0].second->task, task(100, 101));
    EXPECT_EQ(renames[0].second->name, "worker-thread-1");
    EXPECT_TRUE(renames[0].second->exec);
    const auto forks = f.queue.of<thread_fork_event_t<task_id_t>>();
    ASSERT_EQ(forks.size(), 1u);
    // The record's own time field times it, not its trailer.
    EXPECT_EQ(forks[0].first, 30);
    EXPECT_EQ(forks[0].second->parent, task(0, 0));
    EXPECT_EQ(forks[0].second->child, task(100, 101));
    const auto exits = f.queue.of<thread_exit_event_t<task_id_t>>();
    ASSERT_EQ(exits.size(), 1u);
    // Time 40 is the exit record's own; its trailer says 999.
    EXPECT_EQ(exits[0].first, 40);
    EXPECT_EQ(exits[0].second->task, task(100, 100));
}

// A switch-out leaves the CPU to nobody, even though its trailer names the task 3/4 that is
// leaving. A switch-in takes the task from the trailer.
TEST(perf_record_dispatcher, switch_records_switch_in_the_trailer_task_or_nobody)
{
    default_fixture_t f;
    constexpr std::uint16_t preempt = abi::misc_switch_out_preempt;
    f.consume(4, {f.builder.switch_record({3, 4, 50, 0, 0, 4}, abi::misc_switch_out | preempt),
                  f.builder.switch_record({3, 4, 60, 0, 0, 4})});
    const auto switches = f.queue.of<thread_context_switch_event_t<task_id_t>>();
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].second->task, no_task);
    EXPECT_EQ(switches[0].second->cpu, 4u);
    EXPECT_EQ(switches[0].second->preempted, 1u);
    EXPECT_EQ(switches[1].first, 60);
    EXPECT_EQ(switches[1].second->task, task(3, 4));
    EXPECT_EQ(switches[1].second->preempted, 0u);
    // The CPU is also remembered as one that delivers switch records.
    EXPECT_TRUE(f.dispatcher.state().seen_switch_cpus.contains(4));
}

// A plain switch record has no task fields of its own, so without TID in the trailer nobody can be
// named. It is dropped, whereas a CPU-wide record in the same position still yields an event, as
// the next test shows.
TEST(perf_record_dispatcher, switch_records_without_thread_ids_push_nothing)
{
    perf_fixture_t f;
    test::pea_t pea;
    pea.sample_type &= ~abi::sample_tid;
    test::perf_record_builder_t builder(pea);
    f.add_attribute(1, pea);
    f.consume(4, {builder.switch_record({3, 4, 50, 0, 0, 4})});
    EXPECT_TRUE(f.queue.entries.empty());
}

TEST(perf_record_dispatcher, cpu_wide_switches_follow_the_announced_next_task)
{
    test::recording_log_sink_t log(logging::log_level_t::warning);
    const std::string mismatch =
        "Possible state tracking issue or data loss event. Previous outgoing tid does not match incoming tid";
    {
        default_fixture_t f;
        // The switch-out announces 7/8 as next on CPU 1, but the trailer of the switch-in says
        // 9/9. The trailer wins, and the difference is logged as a warning.
        f.consume(1, {f.builder.switch_cpu_wide(7, 8, {1, 1, 10, 0, 0, 1}, abi::misc_switch_out),
                      f.builder.switch_cpu_wide(1, 1, {9, 9, 20, 0, 0, 1})});
        const auto switches = f.queue.of<thread_context_switch_event_t<task_id_t>>();
        ASSERT_EQ(switches.size(), 2u);
        EXPECT_EQ(switches[0].second->task, no_task);
        EXPECT_EQ(switches[1].second->task, task(9, 9));
        EXPECT_TRUE(log.contains(logging::log_level_t::warning, mismatch));
    }
    // Cleared so that the check for an empty log further down covers the second run alone.
    log.records.clear();
    {
        // Without thread ids in the trailer the announced task comes in.
        perf_fixture_t f;
        test::pea_t pea;
        pea.sample_type &= ~abi::sample_tid;
        test::perf_record_builder_t builder(pea);
        f.add_attribute(1, pea);
        // CPU 1 was told that 7/8 comes next, so that task comes in at 20; the 1/1 in the second
        // record is the outgoing task and is not used. Announcements are kept per CPU, so CPU 2,
        // which had none, gets nobody at 30.
        f.consume(1, {builder.switch_cpu_wide(7, 8, {0, 0, 10, 0, 0, 1}, abi::misc_switch_out),
                      builder.switch_cpu_wide(1, 1, {0, 0, 20, 0, 0, 1}),
                      builder.switch_cpu_wide(1, 1, {0, 0, 30, 0, 0, 2})});
        const auto switches = f.queue.of<thread_context_switch_event_t<task_id_t>>();
        ASSERT_EQ(switches.size(), 3u);
        EXPECT_EQ(switches[1].second->task, task(7, 8));
        EXPECT_EQ(switches[1].second->cpu, 1u);
        EXPECT_EQ(switches[2].second->task, no_task);
        EXPECT_EQ(switches[2].second->cpu, 2u);
        EXPECT_TRUE(log.records.empty());
    }
}

// Runs the same six records with and without an SPE description. Both runs record the switches on
// the SPE side and push nothing to the queue; they differ in the AUX record alone.
TEST(perf_record_dispatcher, records_of_spe_attributes_switch_tasks_on_the_spe_timeline_only)
{
    for (const bool described : {true, false}) {
        SCOPED_TRACE(described ? "with an SPE description" : "without SPE description");
        perf_fixture_t f;
        test::pea_t pea;
        // The one field changed from the default attribute, and with it the records go to the SPE
        // side whether or not a description exists.
        pea.aux_watermark = 4096;
        test::perf_record_builder_t builder(pea);
        f.add_attribute(1, pea);
        if (described) {
            // Key 1 is the key the attribute was registered under above, which ties the
            // description to it.
            f.properties.spe_descriptions[1].name = "spe";
        }
        capture::detail::vm_spe_target_description_mapper_t targets(f.properties);
        test::scratch_directory_t scratch;
        capture::data_mapping_set_t files(scratch.path());
        // No AUX data is supplied, as the loader is needed just to construct the processor; the
        // test looks at switches and not at samples.
        const aux_data_loader_t::pieces_t pieces;
        aux_data_loader_t loader(files, pieces);
        spe_data_processor_t spe(f.queue, f.mapper, loader);
        // The records below are consumed for CPU 2, and its timeline is read back from this entry.
        spe.add_cpu(2, {}, {});
        // The state holds plain pointers to locals of this loop turn, so they have to be set
        // before consume() and used no later than this turn.
        f.dispatcher.state().spe = &spe;
        f.dispatcher.state().spe_targets = &targets;
        // Misc 0x2000 is the switch-out flag. In order of time, the AUX record names its trailer
        // task 1/1, the trace start names its own 3/4, 5/6 comes in at 30 and leaves at 40, the
        // CPU-wide switch-out at 50 announces 7/8, and the trailer task 9/9 comes in at 60.
        f.consume(2, {builder.aux({0, 64, 0}, {1, 1, 10, 0, 0, 2}), builder.itrace_start(3, 4, {1, 1, 20, 0, 0, 2}),
                      builder.switch_record({5, 6, 30, 0, 0, 2}), builder.switch_record({5, 6, 40, 0, 0, 2}, 0x2000),
                      builder.switch_cpu_wide(7, 8, {5, 6, 50, 0, 0, 2}, 0x2000),
                      builder.switch_cpu_wide(5, 6, {9, 9, 60, 0, 0, 2})});
        std::vector<std::pair<std::int64_t, task_id_t>> switches;
        for (const auto& entry : spe.cpus().at(2).switches) {
            switches.emplace_back(entry.timestamp, entry.task);
        }
        std::vector<std::pair<std::int64_t, task_id_t>> expected;
        // Only an AUX record of a described attribute ties the CPU to it.
        if (described) {
            expected.emplace_back(10, task(1, 1));
        }
        expected.insert(expected.end(), {{20, task(3, 4)}, {30, task(5, 6)}, {40, no_task}, {50, no_task}, {60, task(9, 9)}});
        EXPECT_EQ(switches, expected);
        EXPECT_TRUE(f.queue.entries.empty());
        // The bookkeeping for ordinary switches must stay untouched, or SPE records would
        // influence the events of other attributes on the same CPU.
        EXPECT_TRUE(f.dispatcher.state().seen_switch_cpus.empty());
        EXPECT_TRUE(f.dispatcher.state().switch_out_next_tasks.empty());
        // The announcement is kept in a map of its own and is still there after the switch-in at
        // 60 has been handled.
        EXPECT_EQ(f.dispatcher.state().spe_switch_out_next_tasks.at(2), task(7, 8));
        const auto built = targets.build();
        ASSERT_EQ(built.size(), described ? 1u : 0u);
        if (described) {
            EXPECT_EQ(built[0].cpus, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 2}}));
        }
    }
    // Without an SPE attribute they are only timed.
    default_fixture_t g;
    g.consume(0, {g.builder.aux({0, 64, 0}, {1, 1, 10, 0, 0, 0}), g.builder.itrace_start(1, 1, {1, 1, 10, 0, 0, 0})});
    EXPECT_TRUE(g.queue.entries.empty());
}

// A throttled instance waits in one set until its unthrottle moves it to the other, so after the
// pair the first set is empty and the second holds one entry. No event is pushed for either
// record.
TEST(perf_record_dispatcher, throttle_and_unthrottle_move_an_instance_between_the_sets)
{
    {
        default_fixture_t f;
        f.consume(0, {f.builder.throttle({100, 1, 77}, {5, 5, 100, 0, 0, 0}),
                      f.builder.unthrottle({200, 1, 77}, {5, 5, 200, 0, 0, 0})});
        EXPECT_TRUE(f.dispatcher.state().throttled.empty());
        EXPECT_EQ(f.dispatcher.state().unthrottled.size(), 1u);
        EXPECT_TRUE(f.queue.entries.empty());
    }
    {
        default_fixture_t f;
        // With no throttle before it there is nothing to move, so an unthrottle by itself is not
        // recorded.
        f.consume(0, {f.builder.unthrottle({200, 1, 77}, {5, 5, 200, 0, 0, 0})});
        EXPECT_TRUE(f.dispatcher.state().throttled.empty());
        EXPECT_TRUE(f.dispatcher.state().unthrottled.empty());
    }
}

// Both records carry the same id and stream id and differ in their trailer tasks, 5/5 and 6/6.
// With inherit the task is part of what identifies an instance, which makes two; without it the
// second record meets the first one's entry and the set stays at one.
TEST(perf_record_dispatcher, inherited_events_throttle_per_thread)
{
    for (const bool inherit : {true, false}) {
        perf_fixture_t f;
        test::pea_t pea;
        // The flag is set or cleared explicitly, since the default attribute already has it.
        pea.flag_bits = inherit ? (pea.flag_bits | abi::flag_inherit) : (pea.flag_bits & ~abi::flag_inherit);
        test::perf_record_builder_t builder(pea);
        f.add_attribute(1, pea);
        f.consume(0, {builder.throttle({100, 1, 77}, {5, 5, 100, 0, 0, 0}),
                      builder.throttle({110, 1, 77}, {6, 6, 110, 0, 0, 0})});
        EXPECT_EQ(f.dispatcher.state().throttled.size(), inherit ? 2u : 1u) << "inherit " << inherit;
    }
}

TEST(perf_record_dispatcher, a_throttle_without_trailer_of_an_unknown_id_counts_machine_wide)
{
    perf_fixture_t f;
    test::pea_t pea;
    // Clearing this flag removes the trailer from records that are not samples, so the throttle
    // records arrive without pid, tid or id.
    pea.flag_bits &= ~abi::flag_sample_id_all;
    pea.sample_type |= abi::sample_id;
    test::perf_record_builder_t builder(pea);
    f.add_attribute(1, pea, {4});
    // Id 9 is not registered, as the attribute knows id 4. Unlike the READ record with an unknown
    // id, this does not throw: both records are counted without a thread, so the second finds the
    // first and moves it.
    f.consume(0, {builder.throttle({100, 9, 77}, {}), builder.unthrottle({120, 9, 77}, {})});
    EXPECT_TRUE(f.dispatcher.state().throttled.empty());
    EXPECT_EQ(f.dispatcher.state().unthrottled.size(), 1u);
}

}
}
