/*
 * Maps small hand-built captures through the profile stream processor and reads the written report
 * back, for ordinary samples and for SPE samples. A test fills the fixture's metadata first, then
 * maps, and only then reads the report; the processor's column and symbol numbers stay readable
 * through the fixture. Records are found by machine and then by thread, and each has an index
 * entry whose key0 is the sample's time, key1 its number and value the key of its first frame.
 * Broken input is expected to stop at an assertion, cancelled input to end with a false result.
 */
#include "analysis/profile/profile_stream_processor.hpp"

#include "expect_assertion.hpp"
#include "sample_mapping_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace corvane::analysis::profile {
namespace {

using test::capture_entry_t;
using test::capture_record_t;
using test::no_path;
using column_t = backtrace_column_uid_t;
using pairs_t = std::vector<report_column_value_t>;

// As a duration this is a marker and no length: the interval had not ended in the capture and is
// taken to run to the machine's end. One less is already an ordinary duration.
constexpr std::int64_t until_capture_end = std::numeric_limits<std::int64_t>::max();

/// A sample of thread with one frame outside every mapping (an unknown frame at that address).
capture_record_t record(std::uint64_t thread,
                        std::uint32_t classification,
                        std::vector<std::pair<std::uint32_t, std::uint64_t>> counters = {},
                        std::uint64_t address = 0x1234)
{
    // The values 7 and 0x1234 are expected again in the reports below, so changing them here
    // breaks those checks. The classes used are 0 for periodic, 1 for event-based, 2 for off-CPU
    // and 3 for metric samples.
    capture_record_t r;
    r.source = 7;
    r.thread = thread;
    r.classification = classification;
    r.chain = {{address, no_path}};
    r.counters = std::move(counters);
    return r;
}

capture_record_t off_cpu(std::uint64_t thread,
                         std::uint32_t reason,
                         std::int64_t duration,
                         std::vector<std::pair<std::uint32_t, std::uint64_t>> counters = {})
{
    // Class 2 is the one whose reason picks the column and whose duration becomes the value in it.
    // The other classes leave both members at their defaults.
    capture_record_t r = record(thread, 2, std::move(counters));
    r.reason = reason;
    r.duration = duration;
    return r;
}

capture_record_t without_frames(capture_record_t r)
{
    // With an empty chain the processor still writes one frame, the unknown one at offset 0.
    r.chain.clear();
    return r;
}

report_column_value_t pair(std::uint64_t column, std::uint64_t value)
{
    return {column_t{column}, value};
}

// Call it before mapping, since the end of an open off-CPU interval is worked out from this
// metadata. Mind the order of the arguments: the duration comes before the start offset, so (f, 0,
// 1000, 9000, 500) means earliest 1000, length 9000 and offset 500.
void add_machine(test::sample_mapping_fixture_t& f,
                 std::uint64_t vm,
                 std::uint64_t earliest,
                 std::uint64_t duration,
                 std::uint64_t start_offset = 0)
{
    db::virtual_machine_metadata_t machine;
    machine.uid = vm;
    machine.earliest_monotonic_delta = earliest;
    machine.start_offset = start_offset;
    machine.duration = duration;
    f.metadata.virtual_machines[vm] = machine;
}

// Column numbers come from one counter shared by all classes and both machines, and a number is
// given at the first use of a column. The order of the samples below therefore decides every
// expected number: inserting or moving one shifts those after it.
TEST(profile_stream_processor, columns_are_dense_across_classes_and_machines_in_order_of_first_use)
{
    test::sample_mapping_fixture_t f;
    add_machine(f, 0, 0, 1'000'000);
    add_machine(f, 1, 0, 1'000'000);
    // The first sample takes column 0 for periodic samples and 1 for counter 7. The second takes 2
    // for event 9 and 3 for counter 9, and uses 1 again. The metric sample takes 4 for its count
    // and 5 for its counter 7, the off-CPU one 6 for its reason and 7 for counter 11. On the
    // second machine, reason 2 takes 8 and metric counter 9 takes 9.
    const std::vector<bool> results = f.map({
        {0,
         {
             {100, 0, record(10, 0, {{7, 70}})},
             {200, 1, record(10, 1, {{9, 1}, {7, 5}})},
             {300, 2, record(10, 3, {{7, 2}})},
             // Without frames: written with the unknown frame alone.
             {400, 3, without_frames(record(10, 0))},
             {450, 4, without_frames(off_cpu(10, 1, 50, {{11, 3}}))},
             {500, 5, record(10, 0, {{7, 1}})},
         }},
        {1,
         {
             {50, 0, off_cpu(20, 2, 10, {{7, 1}})},
             // An event-based sample without counters names no sampling event.
             {60, 1, record(20, 1)},
             {70, 2, record(20, 3, {{9, 4}})},
         }},
    });
    EXPECT_EQ(results, (std::vector<bool>{true, true}));

    const backtrace_column_assignments_t& columns = f.processor->columns();
    EXPECT_EQ(columns.periodic_samples_column, column_t{0});
    // The same counter id may own several columns: 9 has column 3 as a plain counter, 2 as a
    // sampling event and 9 as a metric counter. Merging these maps would mix values of different
    // meaning.
    EXPECT_EQ(columns.counter_columns,
              (std::unordered_map<std::uint32_t, column_t>{{7, column_t{1}}, {9, column_t{3}}, {11, column_t{7}}}));
    EXPECT_EQ(columns.ebs_columns, (std::unordered_map<std::uint32_t, column_t>{{9, column_t{2}}}));
    // Key 0 stands for the number of metric samples, not for a counter: each such sample adds the
    // pair of column 4 and value 1.
    EXPECT_EQ(columns.metric_counter_columns,
              (std::unordered_map<std::uint32_t, column_t>{{0, column_t{4}}, {7, column_t{5}}, {9, column_t{9}}}));
    EXPECT_EQ(columns.off_cpu_columns,
              (std::unordered_map<model::context_switch_reason_t, column_t>{
                  {model::context_switch_reason_t::contention, column_t{6}},
                  {model::context_switch_reason_t::wait_io, column_t{8}}}));
    // Ten columns, 0 to 9, were given out without a gap.
    EXPECT_EQ(f.processor->next_column_uid(), 10u);

    const test::mapped_report_t report = f.read_report();
    const auto& first = report.samples.at(0).at(10);
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[0].sample.pairs, (pairs_t{pair(0, 1), pair(1, 70)}));
    // The sampling event is the first counter listed, 9. It gets a count of 1 in column 2, and its
    // counter value, also 1, goes separately to column 3.
    EXPECT_EQ(first[1].sample.pairs, (pairs_t{pair(2, 1), pair(3, 1), pair(1, 5)}));
    EXPECT_EQ(first[2].sample.pairs, (pairs_t{pair(4, 1), pair(5, 2)}));
    EXPECT_EQ(first[3].sample.pairs, (pairs_t{pair(0, 1)}));
    // An off-CPU sample carries its length, 50, where the others carry a count of 1.
    EXPECT_EQ(first[4].sample.pairs, (pairs_t{pair(6, 50), pair(7, 3)}));
    // The entry's value is 0 for both, the key of the unknown frame, so a sample without a chain
    // is still indexed like the others.
    for (const std::size_t frameless : {3u, 4u}) {
        EXPECT_EQ(first[frameless].sample.frames, (std::vector<report_frame_t>{{global_symbol_uid_t::unknown, 0}}));
        EXPECT_EQ(first[frameless].entry.value, 0u);
    }
    EXPECT_EQ(first[3].entry.key0, 400);
    EXPECT_EQ(first[5].sample.pairs, (pairs_t{pair(0, 1), pair(1, 1)}));
    EXPECT_EQ(first[5].entry.key0, 500);
    EXPECT_EQ(first[5].entry.key1, 5u);
    const auto& second = report.samples.at(1).at(20);
    ASSERT_EQ(second.size(), 3u);
    // Counter 7 keeps column 1 from the first machine, while the new reason gets column 8.
    EXPECT_EQ(second[0].sample.pairs, (pairs_t{pair(8, 10), pair(1, 1)}));
    // No sampling event and no counter leave nothing to count, yet the sample itself is written
    // with its frame.
    EXPECT_TRUE(second[1].sample.pairs.empty());
    EXPECT_EQ(second[2].sample.pairs, (pairs_t{pair(4, 1), pair(9, 4)}));
    for (const auto& s : second) {
        EXPECT_EQ(s.sample.source, 7u);
        EXPECT_EQ(s.sample.frames, (std::vector<report_frame_t>{{global_symbol_uid_t::unknown, 0x1234}}));
    }
    EXPECT_EQ(second[0].sample.classification, 2u);
}

// Each case has a time, a duration as captured, and the length expected in the report. An open
// interval gets the machine's end minus its time; a given duration is taken as it is; a result of
// zero or less gives no off-CPU pair, while the sample and its counters are still written.
TEST(profile_stream_processor, off_cpu_intervals_run_to_the_machine_end_and_need_a_positive_length)
{
    struct case_t {
        std::int64_t time;
        std::int64_t duration;
        std::optional<std::uint64_t> length;
    };
    // Sample times count from the machine's earliest timestamp (its earliest monotonic delta, 1000,
    // is already taken off), so the machine ends at its start offset plus its length: 500 + 9000.
    const std::vector<case_t> cases{
        {-500, until_capture_end, 10'000},
        {4000, until_capture_end, 5500},
        {9499, until_capture_end, 1},
        {9500, until_capture_end, std::nullopt},
        {10'000, until_capture_end, std::nullopt},
        {5000, 0, std::nullopt},
        {5001, -7, std::nullopt},
        {5002, std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {5003, 250, 250},
        {11'000, 250, 250},
        {11'001, until_capture_end - 1, until_capture_end - 1},
    };
    test::sample_mapping_fixture_t f;
    add_machine(f, 0, 1000, 9000, 500);
    std::vector<capture_entry_t> entries;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets a thread of its own, 100 + i, so that it can be found again after the
        // sorting, which mixes the cases' order.
        entries.push_back({cases[i].time, i, off_cpu(100 + i, 4, cases[i].duration, {{3, 8}})});
    }
    // The entries go in by time. That puts the one at -500 first, which has a length, so column 0
    // is the off-CPU column and column 1 the counter's, as the checks below expect.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    f.map({{0, entries}});

    const test::mapped_report_t report = f.read_report();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& records = report.samples.at(0).at(100 + i);
        ASSERT_EQ(records.size(), 1u);
        const pairs_t& pairs = records[0].sample.pairs;
        if (cases[i].length) {
            EXPECT_EQ(pairs, (pairs_t{pair(0, *cases[i].length), pair(1, 8)}));
        }
        else {
            // The counter's pair remains when the interval has no length to report.
            EXPECT_EQ(pairs, (pairs_t{pair(1, 8)}));
        }
    }
}

// Only machine 0 is described, but the samples belong to machine 3. The interval has a length of
// its own, 5, so the assertion does not depend on one that runs to the machine's end.
TEST(profile_stream_processor, an_off_cpu_interval_of_a_machine_without_its_time_frame_is_a_broken_invariant)
{
    test::sample_mapping_fixture_t f;
    add_machine(f, 0, 0, 1000);
    test::expect_assertion([&] { f.map({{3, {{10, 0, record(10, 0)}, {20, 1, off_cpu(10, 0, 5)}}}}); },
                           "vm_it != vm_map.end()");
}

// The classes run from 0 to 3, so 4 is the first number outside them. It must stop the mapping and
// not be counted under some other class.
TEST(profile_stream_processor, a_class_beyond_the_four_is_a_broken_invariant)
{
    test::sample_mapping_fixture_t f;
    test::expect_assertion([&] { f.map({{0, {{10, 0, record(10, 4)}}}}); }, "Unexpected sample_classification_t");
}

// Thread 10 exits at 5000 and thread 11 lives to the end. Flushing shows in the report as a block
// boundary: what a thread wrote before the flush is one block, and what comes later starts another
// in the same stream. A sample may still arrive after the recorded exit and must not be lost or
// open a second stream.
TEST(profile_stream_processor, an_exited_thread_is_flushed_once_a_later_sample_passed_its_exit_and_keeps_its_stream)
{
    test::sample_mapping_fixture_t f;
    auto& model = f.metadata.process_model;
    model.add_process(unique_process_id_t{1}, 0, 100, "app");
    model.add_thread(unique_process_id_t{1}, unique_thread_id_t{10}, 100, false, false, false, "app", 0, 5000);
    model.add_thread(unique_process_id_t{1}, unique_thread_id_t{11}, 101, false, false, false, "worker", 0,
                     model::generic_process_model_t::alive_at_end);
    // A thread of another machine exits too; its exit must not disturb this one's streams.
    model.add_process(unique_process_id_t{2}, 1, 200, "other");
    model.add_thread(unique_process_id_t{2}, unique_thread_id_t{20}, 200, false, false, false, "other", 0, 3000);
    // The sample of thread 11 at 5001 is the first one past the exit. Thread 10 then has 1000 and
    // 5000 behind it, and its sample at 6000 comes after the flush.
    const std::vector<bool> results = f.map({{0,
                                              {
                                                  {1000, 0, record(10, 0)},
                                                  {5000, 1, record(11, 0)},
                                                  // Taken during the exit: not past it yet.
                                                  {5000, 2, record(10, 0)},
                                                  {5001, 3, record(11, 0)},
                                                  // After the recorded exit.
                                                  {6000, 4, record(10, 0)},
                                              }}});
    EXPECT_EQ(results, (std::vector<bool>{true}));

    // The database opens: one stream per thread, however often the thread came back.
    const test::mapped_report_t report = f.read_report();
    const auto& exited = report.samples.at(0).at(10);
    ASSERT_EQ(exited.size(), 3u);
    EXPECT_EQ(exited[0].entry.key0, 1000);
    EXPECT_EQ(exited[1].entry.key0, 5000);
    EXPECT_EQ(exited[2].entry.key0, 6000);
    // Flushed at the first sample after 5000, not at 5000 itself.
    const auto& blocks = report.blocks.at(0).at(10);
    // The two blocks are 1000 to 5000 and 6000 alone. A flush already at 5000, by thread 11's
    // sample there, would have cut the first block short.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first.key0, 1000);
    EXPECT_EQ(blocks[0].last.key0, 5000);
    EXPECT_EQ(blocks[1].first.key0, 6000);
    // Without an exit there is no early flush, so the samples at 5000 and 5001 share one block.
    EXPECT_EQ(report.blocks.at(0).at(11).size(), 1u);
    EXPECT_EQ(report.samples.at(0).at(11).size(), 2u);
}

// The times arrive as 10, 30, 20, 40, 25, 25, -5 and must come out ascending. Equal times are
// ordered by key1, so 25 with 0 precedes 25 with 7, and -5 comes first, which needs a signed
// comparison.
TEST(profile_stream_processor, blocks_with_interleaved_times_are_merged_in_entry_order)
{
    test::sample_mapping_fixture_t f;
    auto at = [](std::int64_t time, std::uint64_t key1, bool end = false) {
        // The number is stored in the frame's address and in the source as well, so that a record
        // that got its neighbour's contents while being reordered is noticed, not only a wrong
        // order of keys.
        capture_record_t r = record(10, 0, {}, 0x1000 + key1);
        r.source = static_cast<std::uint32_t>(key1);
        return capture_entry_t{time, key1, r, end};
    };
    f.map({{0,
            {
                at(10, 1),
                at(30, 3, true),
                at(20, 2),
                at(40, 4, true),
                at(25, 0),
                at(25, 7),
                at(-5, 9, true),
            }}});
    const test::mapped_report_t report = f.read_report();
    const auto& records = report.samples.at(0).at(10);
    std::vector<std::pair<std::int64_t, std::uint64_t>> keys;
    for (const auto& r : records) {
        keys.emplace_back(r.entry.key0, r.entry.key1);
        EXPECT_EQ(r.sample.source, r.entry.key1);
        EXPECT_EQ(r.sample.frames.at(0).offset, 0x1000 + r.entry.key1);
    }
    const std::vector<std::pair<std::int64_t, std::uint64_t>> expected{{-5, 9}, {10, 1}, {20, 2}, {25, 0},
                                                                        {25, 7}, {30, 3}, {40, 4}};
    EXPECT_EQ(keys, expected);
}

// Each value is derived from the sample's number i, so a record can be checked alone, without a
// table of expectations. Sample 5, for example, belongs to thread 10 + 5 % 3 = 12, has its frame
// at 0x1005 and carries counters 1 and 2, both with value 5.
TEST(profile_stream_processor, a_long_stream_keeps_each_sample_its_own_frames_values_and_thread_in_order)
{
    // Long enough to be mapped in several batches ahead of its writing, with samples of
    // different sizes, so that a sample paired with a neighbour's frames or values shows.
    test::sample_mapping_fixture_t f;
    constexpr std::uint64_t count = 20'000;
    std::vector<capture_entry_t> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> counters;
        for (std::uint32_t k = 0; k < i % 3; ++k) {
            counters.emplace_back(k + 1, i);
        }
        entries.push_back({static_cast<std::int64_t>(i), i, record(10 + i % 3, 0, counters, 0x1000 + i)});
    }
    f.map({{0, entries}});
    const test::mapped_report_t report = f.read_report();
    std::uint64_t seen = 0;
    for (std::uint64_t thread = 10; thread < 13; ++thread) {
        // The first sample has time 0, so the start must lie below it for the strict comparison to
        // hold.
        std::int64_t last = -1;
        for (const auto& r : report.samples.at(0).at(thread)) {
            const std::uint64_t i = r.entry.key1;
            ASSERT_EQ(i % 3, thread - 10);
            ASSERT_GT(r.entry.key0, last);
            last = r.entry.key0;
            ASSERT_EQ(r.sample.frames.size(), 1u);
            EXPECT_EQ(r.sample.frames[0].offset, 0x1000 + i);
            // One pair for the periodic sample itself and one for each of its i % 3 counters.
            ASSERT_EQ(r.sample.pairs.size(), 1 + i % 3) << "sample " << i;
            // Starts at 1 because pair 0 is the sample's count of 1, not a counter value.
            for (std::size_t k = 1; k < r.sample.pairs.size(); ++k) {
                EXPECT_EQ(r.sample.pairs[k].value, i);
            }
            ++seen;
        }
    }
    // The checks above see only the records that are there; this total catches samples that went
    // missing.
    EXPECT_EQ(seen, count);
}

// Entries must increase strictly, because time and key1 together tell records apart. Two equal
// ones cannot be put in an order, so the assertion stops the stream.
TEST(profile_stream_processor, an_entry_equal_to_the_one_before_stops_the_stream)
{
    test::sample_mapping_fixture_t f;
    capture_entry_t repeat;
    repeat.repeat_previous = true;
    test::expect_assertion([&] { f.map({{0, {{10, 1, record(10, 0), true}, repeat}}}); },
                           "(!last_entry) || (*last_entry < l1_entry)");
}

// The request is made before the mapping starts, yet one sample is written, since it is looked at
// only after a sample. The result has one false entry and not two: the second machine's stream is
// not begun.
TEST(profile_stream_processor, cancellation_stops_after_the_current_sample)
{
    test::sample_mapping_fixture_t f;
    f.cancellation.cancel();
    const std::vector<bool> results =
        f.map({{0, {{10, 0, record(10, 0)}, {20, 1, record(10, 0)}, {30, 2, record(11, 0)}}}, {1, {{5, 0, record(12, 0)}}}});
    EXPECT_EQ(results, (std::vector<bool>{false}));
    const test::mapped_report_t report = f.read_report();
    ASSERT_EQ(report.samples.size(), 1u);
    ASSERT_EQ(report.samples.at(0).size(), 1u);
    EXPECT_EQ(report.samples.at(0).at(10).size(), 1u);
}

// The chain starts with the innermost frame, here in a kernel symbol. Two unknown frames follow
// and become one, which keeps the address of the first, 0x20, and drops 0x30; the frame at 0x44
// then gets a symbol of its own.
TEST(profile_stream_processor, the_index_value_is_the_innermost_frame_and_unknown_frames_collapse)
{
    test::sample_mapping_fixture_t f;
    f.metadata.kernel_symbols.insert_group(0, {{"", "schedule", 0xffff0000'00001000, 't'}});
    capture_record_t r = record(10, 0);
    r.chain = {{0xffff0000'00001010, 2}, {0x20, no_path}, {0x30, no_path}, {0x44, 3}};
    f.map({{0, {{10, 0, r}}}});
    const test::mapped_report_t report = f.read_report();
    const auto& records = report.samples.at(0).at(10);
    ASSERT_EQ(records.size(), 1u);
    const auto& frames = records[0].sample.frames;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0].key, global_symbol_uid_t::unknown);
    // The index can so be searched by the innermost function without reading the sample's frames.
    EXPECT_EQ(records[0].entry.value, static_cast<std::uint64_t>(frames[0].key));
    EXPECT_EQ(frames[1], (report_frame_t{global_symbol_uid_t::unknown, 0x20}));
    EXPECT_NE(frames[2].key, global_symbol_uid_t::unknown);
    EXPECT_NE(frames[2].key, frames[0].key);
    // Symbol numbers begin at 1 in the SPE cases below, so the two symbols found here leave 3 as
    // the lowest possible next number.
    EXPECT_GE(f.processor->symbol_uids().next_uid(), 3u);
}

}
}

namespace corvane::analysis::profile {
namespace {

using spe_records_t = std::vector<test::mapped_spe_record_t>;

std::vector<std::byte> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

/// An SPE sample of thread 10 at time, its pc in no mapping.
test::capture_spe_sample_t spe(std::int64_t time, std::uint64_t address = 0x1234)
{
    // The CPU number set here turns up as the record's source, which is why the expected records
    // below say 3.
    test::capture_spe_sample_t s;
    s.time = time;
    s.cpu = 3;
    s.utid = 10;
    s.address = address;
    return s;
}

// Each case maps one SPE sample with a fixture of its own, so symbol numbers and columns start
// afresh and the kernel symbol can be expected as number 1. A case either names the record it
// expects or the text of the assertion it must hit.
TEST(profile_stream_processor, spe_samples_become_one_record_each_with_their_values_unchanged)
{
    struct case_t {
        std::string name;
        test::capture_spe_sample_t sample;
        /// The record expected, field by field; its frame defaults to the unknown frame of 0x1234.
        report_spe_record_t expected;
        /// Checked byte for byte when not empty.
        std::vector<std::byte> bytes;
        // When set, the sample must stop the mapping with this text, and the expected record is
        // not looked at.
        const char* failure = nullptr;
    };
    // Fills in the source and frame shared by most cases and leaves the recorded values as given.
    auto unknown = [](report_spe_record_t r) {
        r.source = 3;
        r.frame = {global_symbol_uid_t::unknown, 0x1234};
        return r;
    };
    auto with = [](test::capture_spe_sample_t s, auto change) {
        change(s);
        return s;
    };
    std::vector<case_t> cases;
    cases.push_back({"a pc in nothing known, no counters, no time delta", spe(100), unknown({}), {}});
    {
        // Every value carried over; the flag byte 5 is written as 1.
        test::capture_spe_sample_t s = spe(100);
        s.pc_flags = 0x80;
        // The indexes arrive out of order and are expected ascending, each with its value: 0 with
        // 40, 1 with 10, 2 with 5.
        s.counters = {{2, 5}, {0, 40}, {1, 10}};
        s.events = 6;
        s.data_source = 8;
        s.operation_class = 1;
        s.operation_subclass = 4;
        s.present = 7;
        s.interval_presence = 5;
        s.interval = 1000;
        report_spe_record_t r;
        r.values = {0x80, {{0, 40}, {1, 10}, {2, 5}}, 6, 8, 1, 4, 7, 1000};
        cases.push_back({"counters arriving as 2, 0, 1 and a time-delta flag of 5", s, unknown(r),
                         bytes_of({0x03, 0x00, 0xb4, 0x24, 0x80, 0x03, 0x00, 0x28, 0x01, 0x0a, 0x02, 0x05, 0x06, 0x08,
                                   0x01, 0x04, 0x07, 0x01, 0xe8, 0x07})});
    }
    {
        report_spe_record_t r = unknown({});
        // The address lies 0x10 past the symbol's start at 0xffff000000001000, which gives the
        // offset.
        r.frame = {global_symbol_uid_t{1}, 0x10};
        cases.push_back({"a pc in a kernel symbol",
                         with(spe(100, 0xffff0000'00001010), [](auto& s) { s.path = 2; }), r, {}});
    }
    {
        report_spe_record_t r = unknown({});
        // A time delta of zero is still a delta: it must not be read back as absent, as it is in
        // the first case.
        r.values.time_delta = 0;
        r.values.events = ~std::uint64_t{0};
        cases.push_back({"a zero time delta and every event bit",
                         with(spe(100), [](auto& s) {
                             s.interval_presence = 1;
                             s.events = ~std::uint64_t{0};
                         }),
                         r, {}});
    }
    // One index with two values has no single answer, so the sample is refused and neither value
    // silently wins.
    cases.push_back({"a repeated counter index", with(spe(100), [](auto& s) { s.counters = {{1, 2}, {1, 3}}; }), {}, {},
                     "inserted"});

    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::sample_mapping_fixture_t f;
        test::report_capture_writer_t capture(f.report_dir().parent_path() / "capture");
        capture.kernel_symbol({"", "schedule", 0xffff0000'00001000, 't'});
        capture.spe_sample(c.sample);
        if (c.failure) {
            test::expect_assertion([&] { f.map_spe(capture); }, c.failure);
            // The mapping was stopped by the assertion, so no report is read for this case.
            continue;
        }
        EXPECT_EQ(f.map_spe(capture), (std::vector<bool>{true}));
        const auto report = f.read_spe_report();
        const spe_records_t& records = report.samples.at(0).at(10);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].record, c.expected);
        EXPECT_EQ(records[0].entry.key0, 100);
        EXPECT_EQ(records[0].entry.key1, 0u);
        EXPECT_EQ(records[0].entry.value, static_cast<std::uint64_t>(c.expected.frame.key));
        if (!c.bytes.empty()) {
            EXPECT_EQ(records[0].bytes, c.bytes);
        }
        // SPE samples give out no column.
        EXPECT_EQ(f.processor->next_column_uid(), 0u);
        EXPECT_FALSE(f.processor->columns().periodic_samples_column);
        EXPECT_TRUE(f.processor->columns().counter_columns.empty());
        EXPECT_TRUE(f.processor->columns().metric_counter_columns.empty());
        EXPECT_TRUE(f.processor->columns().ebs_columns.empty());
        EXPECT_TRUE(f.processor->columns().off_cpu_columns.empty());
    }
}

// The same flushing rule as for ordinary samples, here with two machines that each have a thread
// with an exit. Both streams must finish with true.
TEST(profile_stream_processor, an_exited_spe_thread_is_flushed_once_a_later_sample_passed_its_exit_and_keeps_its_stream)
{
    test::sample_mapping_fixture_t f;
    test::report_capture_writer_t capture(f.report_dir().parent_path() / "capture");
    capture.process(1, 0, 100, "app");
    capture.thread(1, 10, 100, "app", 0, 5000);
    capture.thread(1, 11, 101, "worker");
    // The second machine, with its own record and a thread that exits early.
    capture.machine_time_frame(1, {0, 0, 1'000'000, std::nullopt});
    capture.process(2, 1, 200, "other");
    capture.thread(2, 20, 200, "other", 0, 3000);
    const auto at = [](std::uint64_t machine, std::int64_t time, std::uint64_t thread) {
        test::capture_spe_sample_t s = spe(time);
        s.machine = machine;
        s.utid = thread;
        return s;
    };
    for (const auto& s : {at(0, 1000, 10), at(0, 5000, 11), at(0, 5000, 10), at(0, 5001, 11), at(0, 6000, 10),
                          at(1, 2000, 20), at(1, 4000, 20), at(1, 4500, 20)}) {
        capture.spe_sample(s);
    }
    EXPECT_EQ(f.map_spe(capture), (std::vector<bool>{true, true}));
    EXPECT_EQ(f.metadata.virtual_machines.count(1), 1u);

    const test::mapped_spe_report_t report = f.read_spe_report();
    const spe_records_t& exited = report.samples.at(0).at(10);
    ASSERT_EQ(exited.size(), 3u);
    EXPECT_EQ(exited[0].entry.key0, 1000);
    EXPECT_EQ(exited[1].entry.key0, 5000);
    EXPECT_EQ(exited[2].entry.key0, 6000);
    // Each stream numbers its records: key1 is the capture's record number.
    EXPECT_EQ(exited[2].entry.key1, 4u);
    EXPECT_EQ(report.samples.at(0).at(11).size(), 2u);
    EXPECT_EQ(report.samples.at(1).at(20).size(), 3u);
    // The numbers restart with each machine: this is the eighth sample put in, but the third of
    // machine 1, hence 2.
    EXPECT_EQ(report.samples.at(1).at(20)[2].entry.key1, 2u);

    // Flushed at the first sample after 5000, not at 5000 itself; the second machine's thread
    // once its sample at 4000 passed its exit at 3000.
    const auto& blocks = report.blocks;
    ASSERT_EQ(blocks.at(0).at(10).size(), 2u);
    EXPECT_EQ(blocks.at(0).at(10)[0].last.key0, 5000);
    EXPECT_EQ(blocks.at(0).at(10)[1].first.key0, 6000);
    EXPECT_EQ(blocks.at(0).at(11).size(), 1u);
    ASSERT_EQ(blocks.at(1).at(20).size(), 2u);
    // The sample that passes the exit is written before the flush it causes, so 4000 ends the
    // first block, although the exit was at 3000, and 4500 starts the second.
    EXPECT_EQ(blocks.at(1).at(20)[0].last.key0, 4000);
}

// As with ordinary samples, a request made beforehand lets one sample through. The one at 20 is
// not written and machine 1 is not begun, so there is one result and one machine in the report.
TEST(profile_stream_processor, cancellation_stops_spe_mapping_after_the_current_sample)
{
    test::sample_mapping_fixture_t f;
    test::report_capture_writer_t capture(f.report_dir().parent_path() / "capture");
    capture.spe_sample(spe(10));
    capture.spe_sample(spe(20));
    test::capture_spe_sample_t other = spe(5);
    other.machine = 1;
    capture.spe_sample(other);
    f.cancellation.cancel();
    EXPECT_EQ(f.map_spe(capture), (std::vector<bool>{false}));
    const auto report = f.read_spe_report();
    ASSERT_EQ(report.samples.size(), 1u);
    EXPECT_EQ(report.samples.at(0).at(10).size(), 1u);
}

}
}
