/*
 * Checks the index that gathers whole-frame pieces, record ranges per machine and CPU, SPE pieces
 * and external channel pieces, and build_entries, which turns the first two into one list in
 * replay order. The add tests look at the stored pieces directly; the build tests fill an index,
 * build with a mapper that leaves times unchanged, and compare the complete list or its count and
 * order. build_entries empties the pieces and ranges it consumes, so an index must be filled again
 * before each build. The last tests repeat builds with helper threads and require the same entries
 * and the same first error.
 */
#include "zqcformat/pass_one/frame_index.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_one/page_prefetcher.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

constexpr vm_uid_t vm = 0;
// Addresses are data file, offset and length, so frame_a covers bytes 100 to 50100 of file 0 and
// frame_b bytes 60000 to 110000. Expected file offsets below are these starts plus the offset in
// the frame.
const frame_address_t frame_a{0, 100, 50000};
const frame_address_t frame_b{0, 60000, 50000};

timestamp_tuple_t delta(std::uint64_t v) { return {clock_source_t::monotonic_delta, v}; }
timestamp_tuple_t perf(std::uint64_t v) { return {clock_source_t::perf_clock, v}; }
delta_timestamp_t at(std::int64_t ns) { return static_cast<delta_timestamp_t>(ns); }

/// Every clock maps one to one; unset tuples map to before_start.
timestamp_mapper_t identity_mapper() { return timestamp_mapper_t{}; }

const frame_index_t::cpu_record_ranges_t& ranges(const frame_index_t& index, std::uint32_t cpu)
{
    return index.record_ranges().at(vm).at(cpu);
}

// Returns the assertion's text, or a fixed sentence when nothing was thrown, so that a table can
// list passing and failing cases in one column. An exception that does not match the handler
// leaves the function and fails the test.
template <typename F>
std::string assertion_text(F&& f)
{
    try {
        f();
    }
    catch (const assertion_failure_t& e) {
        return e.what();
    }
    return "no assertion failure";
}

template <typename F>
std::string invalid_argument_text(F&& f)
{
    try {
        f();
    }
    catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no invalid_argument";
}

TEST(frame_index, insert_frame_keeps_the_earlier_time_and_cuts_at_a_later_offset)
{
    frame_index_t index;
    index.insert_frame(frame_a, vm, 2, 1, delta(50));
    index.insert_frame(frame_a, vm, 9, 1, delta(40));
    index.insert_frame(frame_a, vm, 9, 1, delta(45));
    ASSERT_EQ(index.whole_frame_pieces().at(vm).size(), 1u);
    const auto& first = index.whole_frame_pieces().at(vm)[0];
    // The three calls at the same place offer 50, 40 and 45: the second lowers the time to 40 and
    // the third leaves it. Device 9 never replaces the 2 of the first call.
    EXPECT_EQ(first.timestamp, delta(40));
    EXPECT_EQ(first.device_no, 2) << "a repeated offset changes nothing else";

    index.insert_frame(frame_a, vm, 3, 700, delta(60));
    index.insert_frame(frame_b, vm, 0, 0, timestamp_tuple_t{});
    index.insert_frame(frame_b, vm, 0, 0, delta(1));
    const auto& pieces = index.whole_frame_pieces().at(vm);
    ASSERT_EQ(pieces.size(), 3u);
    // The insert at 700 ends the piece before it there and opens one that runs to the frame's end,
    // so the two pieces cover the frame without a gap.
    EXPECT_EQ(pieces[0].end_offset, 700u);
    EXPECT_EQ(pieces[1].from_offset, 700u);
    EXPECT_EQ(pieces[1].end_offset, frame_a.frame_length);
    EXPECT_EQ(pieces[1].device_no, 3);
    EXPECT_EQ(pieces[2].frame_address, frame_b);
    EXPECT_FALSE(pieces[2].timestamp.is_set()) << "an unset time stays";
}

TEST(frame_index, add_records_merges_contiguous_records_within_a_millisecond)
{
    struct case_t {
        const char* name;
        timestamp_tuple_t first;
        timestamp_tuple_t second;
        bool merges;
    };
    // The limit is one millisecond in either direction and is exclusive: a distance of 999,999
    // merges, 1,000,000 does not. An unset time has no distance, so it merges with a set one
    // however large that is.
    const case_t cases[] = {
        {"999,999 ns later", delta(1'000'000), delta(1'999'999), true},
        {"1,000,000 ns later", delta(1'000'000), delta(2'000'000), false},
        {"999,999 ns earlier", delta(1'999'999), delta(1'000'000), true},
        {"perf clock", perf(5'000'000), perf(5'999'999), true},
        {"perf clock, 1 ms", perf(5'000'000), perf(6'000'000), false},
        {"unset after set", delta(5), timestamp_tuple_t{}, true},
        {"set after unset", timestamp_tuple_t{}, delta(5'000'000'000), true},
    };
    for (const auto& c : cases) {
        frame_index_t index;
        index.add_records(frame_a, {40, 24}, vm, c.first, 1);
        // The first record covers 40 to 64, so this one touches it exactly, and the times alone
        // decide whether they merge.
        index.add_records(frame_a, {64, 16}, vm, c.second, 1);
        const auto& r = ranges(index, 1);
        ASSERT_EQ(r.size(), c.merges ? 1u : 2u) << c.name;
        EXPECT_EQ(r[0].records_offset_in_frame, 40u) << c.name;
        if (c.merges) {
            EXPECT_EQ(r[0].records_length, 40u) << c.name;
            EXPECT_EQ(r[0].record_count, 2u) << c.name;
            EXPECT_EQ(r[0].earliest(), c.second < c.first ? c.second : c.first) << c.name;
            EXPECT_EQ(r[0].latest(), c.first < c.second ? c.second : c.first) << c.name;
        }
        else {
            EXPECT_EQ(r[1].records_offset_in_frame, 64u) << c.name;
            EXPECT_EQ(r[1].records_length, 16u) << c.name;
            EXPECT_EQ(r[1].record_count, 1u) << c.name;
        }
    }
}

TEST(frame_index, add_records_starts_a_new_entry_at_the_1002nd_record)
{
    frame_index_t index;
    for (std::uint64_t i = 0; i < 1002; ++i) {
        index.add_records(frame_a, {10 + 8 * i, 8}, vm, delta(77), 4);
    }
    const auto& r = ranges(index, 4);
    // Touching records with equal times would merge without end, so the split comes from the count
    // alone. A range holds at most 1001 records; the next begins at 10 + 1001 * 8 = 8018.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].record_count, 1001u);
    EXPECT_EQ(r[0].records_length, 1001u * 8);
    EXPECT_EQ(r[1].records_offset_in_frame, 10u + 1001 * 8);
    EXPECT_EQ(r[1].record_count, 1u);
}

TEST(frame_index, add_records_keeps_frames_cpus_machines_and_gaps_apart)
{
    frame_index_t index;
    index.add_records(frame_a, {49990, 10}, vm, delta(5), 1);
    index.add_records(frame_b, {0, 10}, vm, delta(5), 1);  // contiguous in the file, another frame
    index.add_records(frame_b, {10, 10}, vm, delta(5), 2);
    index.add_records(frame_b, {20, 10}, vm + 1, delta(5), 2);
    index.add_records(frame_b, {30, 10}, vm, delta(5), 1);  // a gap after the CPU's last record
    // CPU 1 has one range in frame_a and two in frame_b. Its record at 30 does not touch its
    // previous one, which ended at 10, because the bytes between went to CPU 2.
    EXPECT_EQ(ranges(index, 1).size(), 3u);
    EXPECT_EQ(ranges(index, 2).size(), 1u);
    EXPECT_EQ(index.record_ranges().at(vm + 1).at(2).size(), 1u);
}

TEST(frame_index, add_records_widens_a_reported_tail_and_rejects_other_overlaps)
{
    frame_index_t index;
    index.add_records(frame_a, {40, 24}, vm, delta(500), 1);
    index.add_records(frame_a, {64, 16}, vm, delta(600), 1);
    // The range now covers 40 to 80. A record that ends exactly at 80 is taken as a part of the
    // range reported again: it widens the times but adds neither length nor count. The one at 70
    // with length 10 does the same.
    index.add_records(frame_a, {64, 16}, vm, delta(100), 1);
    index.add_records(frame_a, {70, 10}, vm, delta(900), 1);
    const auto& r = ranges(index, 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].records_length, 40u);
    EXPECT_EQ(r[0].record_count, 2u);
    EXPECT_EQ(r[0].earliest(), delta(100));
    EXPECT_EQ(r[0].latest(), delta(900));

    // This record ends at 72, inside the range but not at its end, so it is neither a following
    // record nor a repeated tail.
    EXPECT_EQ(assertion_text([&] { index.add_records(frame_a, {64, 8}, vm, delta(600), 1); }),
              "(last_entry.frame_address != frame_address) || ((last_entry.records_offset_in_frame + "
              "last_entry.records_length) <= record_address.record_offset_in_frame) || "
              "((last_entry.records_offset_in_frame + last_entry.records_length) == "
              "(record_address.record_offset_in_frame + record_address.record_length))");
    // The record touches the range, but its perf time cannot be compared with the range's
    // monotonic times. The call throws instead of starting a new range.
    EXPECT_THROW(index.add_records(frame_a, {80, 8}, vm, perf(600), 1), std::invalid_argument)
        << "mixed clocks";
}

TEST(frame_index, add_records_rejects_frames_and_records_beyond_a_length_word)
{
    // A frame's length is a 32-bit word and its records lie in it: the ranges keep 32-bit places.
    const std::uint64_t max_32 = 0xffff'ffff;
    const char* const frame_check = "frame_address.frame_length <= max_32";
    const char* const record_check = "record_address.record_offset_in_frame <= max_32 && record_address.record_length <= "
                                     "max_32 - record_address.record_offset_in_frame";
    struct case_t {
        frame_address_t frame;
        record_address_t record;
        const char* failure;
    };
    // The check subtracts the offset from the limit instead of adding offset and length, so the
    // length of 2^64 - 1 at offset 8 cannot wrap round to a small end. An offset beyond the limit
    // fails even with length 0, and a record that ends exactly at the limit is accepted.
    const case_t cases[] = {
        {{0, 100, max_32 + 1}, {0, 8}, frame_check},
        {{0, 100, max_32}, {max_32 + 1, 0}, record_check},
        {{0, 100, max_32}, {max_32 - 7, 9}, record_check},
        {{0, 100, max_32}, {8, ~std::uint64_t{0}}, record_check},
        {{0, 100, max_32}, {max_32 - 8, 8}, "no assertion failure"},
    };
    for (const auto& c : cases) {
        frame_index_t index;
        EXPECT_EQ(assertion_text([&] { index.add_records(c.frame, c.record, vm, delta(1), 0); }), c.failure)
            << c.record.record_offset_in_frame;
    }

    frame_index_t last;
    last.add_records({0, 100, max_32}, {max_32 - 8, 8}, vm, delta(1), 0);
    // Just the place within the frame has to fit 32 bits. The entry's file offset, 100 +
    // 4294967295 - 8 = 4294967387, is already larger than that.
    const std::vector<frame_index_entry_t> expected = {{{0, 100 + max_32 - 8, 8}, vm, at(1), 0, 0, 0, true}};
    EXPECT_EQ(build_entries(last, identity_mapper()), expected) << "the last bytes of the longest frame";
}

TEST(frame_index, add_aux_sub_frame_accepts_adjacent_pieces_only)
{
    frame_index_t index;
    index.add_aux_sub_frame(frame_a, 0, 3, 1000, 200, 20, 200);
    // If this piece were stored, its aux offset of 5000 would make the next one at 1200 fail the
    // overlap check.
    index.add_aux_sub_frame(frame_a, 0, 3, 5000, 0, 20, 0);  // length 0: ignored
    index.add_aux_sub_frame(frame_b, 0, 3, 1200, 64, 20, 64);
    index.add_aux_sub_frame(frame_b, 0, 4, 0, 64, 20, 64);
    const auto& pieces = index.spe_aux_pieces().at(0).at(3);
    ASSERT_EQ(pieces.size(), 2u);
    // The file offset is the frame's start plus the offset in the frame, 100 + 20 = 120. The next
    // piece begins at aux offset 1200, exactly where this one ends, although it lies in another
    // frame.
    EXPECT_EQ(pieces[0], (spe_aux_piece_t{0, 120, 200, 1000, 200}));
    EXPECT_EQ(pieces[1], (spe_aux_piece_t{0, 60020, 64, 1200, 64}));
    EXPECT_EQ(index.spe_aux_pieces().at(0).at(4).size(), 1u);

    const char* const overlap = "(last_entry.aux_offset + last_entry.aux_length) <= aux_offset";
    // The last piece of this stream ends at 1200 + 64 = 1264, so a start at 1263 overlaps it by
    // one byte.
    EXPECT_EQ(assertion_text([&] { index.add_aux_sub_frame(frame_b, 0, 3, 1263, 10, 20, 10); }), overlap);
    index.add_aux_sub_frame(frame_b, 0, 5, ~std::uint64_t{0} - 4, 10, 20, 10);
    EXPECT_EQ(assertion_text([&] { index.add_aux_sub_frame(frame_b, 0, 5, 3, 10, 20, 10); }), overlap)
        << "an end beyond 64 bits overlaps everything after it";

    // A start at the frame's length is refused even with no bytes to take, since the start must
    // lie inside the frame. The next call starts inside but ends at 49990 + 11 = 50001, one byte
    // too far.
    EXPECT_EQ(invalid_argument_text([&] { index.add_aux_sub_frame(frame_b, 0, 6, 0, 10, 50000, 0); }),
              "Invalid sub-frame address");
    EXPECT_EQ(invalid_argument_text([&] { index.add_aux_sub_frame(frame_b, 0, 6, 0, 10, 49990, 11); }),
              "Invalid sub-frame address");
    // This one ends exactly at 50000 and is accepted. It also shows that the refused calls stored
    // nothing, as a piece left over from them at aux offset 0 would overlap it.
    index.add_aux_sub_frame(frame_b, 0, 6, 0, 10, 49990, 10);
}

TEST(frame_index, add_sub_frame_records_file_bytes_of_pieces_inside_the_frame)
{
    const external_channel_t first{external_protocol_t::annotate_v2, 0, 0, 5, 1, false};
    const external_channel_t second{external_protocol_t::ftrace_v1, 0, 0, 5, 2, false};
    frame_index_t index;
    index.add_sub_frame(frame_b, second, 10, 90);
    index.add_sub_frame(frame_a, first, 0, 50000);
    index.add_sub_frame(frame_b, first, 49999, 1);
    EXPECT_EQ(invalid_argument_text([&] { index.add_sub_frame(frame_a, first, 50000, 0); }),
              "Invalid sub-frame address");
    EXPECT_EQ(invalid_argument_text([&] { index.add_sub_frame(frame_a, first, 1, 50000); }),
              "Invalid sub-frame address");
    // Adding offset and length here would wrap round to 1, which looks like an end inside the
    // frame; the length must be refused all the same.
    EXPECT_EQ(invalid_argument_text([&] { index.add_sub_frame(frame_a, first, 2, ~std::uint64_t{0}); }),
              "Invalid sub-frame address");

    // Taking hands the whole map to the caller and leaves the index without external pieces. Each
    // channel keeps its pieces in the order they were added, here across two frames.
    const auto taken = index.take_external_sub_frames();
    EXPECT_TRUE(index.external_sub_frames().empty());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken.begin()->first, first) << "ordered by channel number";
    EXPECT_EQ(taken.at(first), (std::vector<external_sub_frame_t>{{0, 100, 50000}, {0, 109999, 1}}));
    EXPECT_EQ(taken.at(second), (std::vector<external_sub_frame_t>{{0, 60010, 90}}));
}

TEST(external_channel, orders_by_machine_fd_channel_flag_index_and_protocol)
{
    using enum external_protocol_t;
    // Each neighbouring pair is decided by one key while keys of lower rank may point the other
    // way. Descriptor 1 comes before 2 although its index, channel number and flag are larger, and
    // machine 1 comes last although its descriptor is -1.
    const external_channel_t ordered[] = {
        {perfetto, 0, 9, 1, 5, true},
        {unknown, 0, 0, 2, 1, false},
        {unknown, 0, 0, 2, 2, false},
        {unknown, 0, 0, 2, 2, true},
        {unknown, 0, 1, 2, 2, true},
        {annotate_v1, 0, 1, 2, 2, true},
        {unknown, 1, 0, -1, 0, false},
    };
    for (std::size_t i = 1; i < std::size(ordered); ++i) {
        EXPECT_LT(ordered[i - 1], ordered[i]) << i;
        EXPECT_FALSE(ordered[i] < ordered[i - 1]) << i;
    }
}

TEST(frame_index, build_entries_sorts_pieces_and_record_ranges_by_time_then_address)
{
    frame_index_t index;
    const frame_address_t file1{1, 0, 100};
    index.insert_frame(frame_b, vm, 0, 0, delta(300));
    index.insert_frame(file1, vm, 6, 0, delta(300));
    index.insert_frame(file1, vm, 6, 40, timestamp_tuple_t{});  // before_start sorts first
    index.add_records(frame_a, {10, 30}, vm, delta(300), 7);
    index.add_records(frame_a, {200, 30}, vm, delta(100), 3);
    index.add_sub_frame(frame_a, external_channel_t{}, 0, 5);
    index.add_aux_sub_frame(frame_a, 0, 1, 0, 5, 0, 5);

    const auto entries = build_entries(index, identity_mapper());
    // For a piece the two numbers after the time are its start in the frame and its length, so the
    // part of file1 from 40 to 100 gives 40 and 60. For records the address is narrowed to the
    // range itself, both numbers are 0 and the device number holds the CPU.
    const std::vector<frame_index_entry_t> expected = {
        {file1, vm, delta_timestamp_t::before_start, 40, 60, 6, false},
        {{0, 300, 30}, vm, at(100), 0, 0, 3, true},
        {{0, 110, 30}, vm, at(300), 0, 0, 7, true},
        {frame_b, vm, at(300), 0, 50000, 0, false},
        {file1, vm, at(300), 0, 40, 6, false},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(index.whole_frame_pieces().empty());
    EXPECT_TRUE(index.record_ranges().empty());
    EXPECT_EQ(index.external_sub_frames().size(), 1u) << "external pieces stay";
    EXPECT_EQ(index.spe_aux_pieces().size(), 1u) << "SPE pieces stay";

    // The index is usable again: the CPU cache was dropped with the ranges.
    index.add_records(frame_a, {10, 30}, vm, delta(1), 7);
    EXPECT_EQ(build_entries(index, identity_mapper()).size(), 1u);
}

TEST(frame_index, build_entries_never_lets_a_cpus_records_go_back_in_time)
{
    frame_index_t index;
    // Added out of file order; the CPU's ranges are put into file order first.
    index.add_records(frame_b, {0, 10}, vm, delta(700), 2);
    index.add_records(frame_a, {0, 10}, vm, delta(900), 2);
    index.add_records(frame_a, {20, 10}, vm, delta(400), 2);
    index.add_records(frame_a, {40, 10}, vm, delta(800), 2);
    index.add_records(frame_b, {20, 10}, vm, timestamp_tuple_t{}, 2);  // unset: before_start
    index.add_records(frame_a, {0, 10}, vm, delta(50), 5);

    const auto entries = build_entries(index, identity_mapper());
    const std::vector<frame_index_entry_t> expected = {
        {{0, 100, 10}, vm, delta_timestamp_t::before_start, 0, 0, 2, true},
        {{0, 120, 10}, vm, delta_timestamp_t::before_start, 0, 0, 2, true},
        {{0, 140, 10}, vm, delta_timestamp_t::before_start, 0, 0, 2, true},
        {{0, 60000, 10}, vm, delta_timestamp_t::before_start, 0, 0, 2, true},
        {{0, 60020, 10}, vm, delta_timestamp_t::before_start, 0, 0, 2, true},
        {{0, 100, 10}, vm, at(50), 0, 0, 5, true},
    };
    EXPECT_EQ(entries, expected);

    frame_index_t timed;
    timed.add_records(frame_a, {0, 10}, vm, delta(900), 2);
    timed.add_records(frame_a, {20, 10}, vm, delta(400), 2);
    timed.add_records(frame_a, {40, 10}, vm, delta(800), 2);
    // Seen from the back, 800 stays, 400 stays, and 900 is lowered to 400 because the range after
    // it is earlier. The lowering reaches backwards only: the 800 is not changed by the 400 before
    // it.
    const std::vector<frame_index_entry_t> expected_timed = {
        {{0, 100, 10}, vm, at(400), 0, 0, 2, true},
        {{0, 120, 10}, vm, at(400), 0, 0, 2, true},
        {{0, 140, 10}, vm, at(800), 0, 0, 2, true},
    };
    EXPECT_EQ(build_entries(timed, identity_mapper()), expected_timed);
}

/// Strictly ascending by time, data file, offset, length and offset in frame.
bool in_replay_order(const std::vector<frame_index_entry_t>& entries)
{
    // The comparison uses less-or-equal, so two neighbours with equal keys count as out of order
    // and an entry that comes out twice is caught too.
    return std::adjacent_find(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
               return std::tie(b.timestamp, b.frame_address, b.from_offset)
                      <= std::tie(a.timestamp, a.frame_address, a.from_offset);
           }) == entries.end();
}

TEST(frame_index, build_entries_interleaves_machines_cpus_and_pieces_by_time_then_address)
{
    frame_index_t index;
    const frame_address_t proc{0, 10, 40};
    const frame_address_t file1{1, 0, 1000};
    index.insert_frame(proc, vm, 0, 0, delta(350));
    index.add_records(frame_a, {0, 10}, vm, delta(100), 0);
    index.add_records(frame_a, {10, 10}, vm, delta(1'500'000), 0);  // over a millisecond on: a range of its own
    index.add_records(frame_a, {20, 10}, vm, delta(300), 1);
    // This is also a CPU 1, but of the other machine. The range at 200 below does not lower it,
    // and it stays at 300 in the expected list.
    index.add_records(frame_a, {30, 10}, vm + 1, delta(300), 1);
    index.add_records(frame_b, {0, 10}, vm, delta(2'000'000), 0);
    index.add_records(frame_b, {10, 10}, vm, delta(200), 1);
    index.insert_frame(file1, vm + 1, 4, 0, delta(300));
    index.insert_frame(file1, vm + 1, 5, 500, delta(100));
    // The record touches the CPU's previous one in frame_b, but the times lie almost a second
    // apart, so it becomes a range of its own.
    index.add_records(frame_b, {20, 10}, vm, delta(1'000'000'000), 1);

    const std::vector<frame_index_entry_t> expected = {
        {{0, 100, 10}, vm, at(100), 0, 0, 0, true},
        {file1, vm + 1, at(100), 500, 500, 5, false},
        // CPU 1's first range replays no later than its second, at 200.
        {{0, 120, 10}, vm, at(200), 0, 0, 1, true},
        {{0, 60010, 10}, vm, at(200), 0, 0, 1, true},
        {{0, 130, 10}, vm + 1, at(300), 0, 0, 1, true},
        {file1, vm + 1, at(300), 0, 500, 4, false},
        {proc, vm, at(350), 0, 40, 0, false},
        {{0, 110, 10}, vm, at(1'500'000), 0, 0, 0, true},
        {{0, 60000, 10}, vm, at(2'000'000), 0, 0, 0, true},
        {{0, 60020, 10}, vm, at(1'000'000'000), 0, 0, 1, true},
    };
    EXPECT_EQ(build_entries(index, identity_mapper()), expected);

    // Many CPUs, each a long run: the merge keeps the order, every entry once.
    frame_index_t many;
    // The fixed seed gives the same times on each run. All times are below 50,000 ns, under the
    // merge limit, so the gaps of 20 bytes between records are what keeps them in separate ranges.
    std::mt19937_64 random(20261217);
    std::size_t count = 0;
    for (std::uint64_t frame = 0; frame < 40; ++frame) {
        // The file number cycles through 0, 1 and 2, so each CPU's ranges arrive out of file order
        // and have to be sorted before the merge.
        const frame_address_t address{static_cast<std::uint32_t>(frame % 3), 100 + frame * 10'000, 9'000};
        for (std::uint32_t cpu = 0; cpu < 24; ++cpu) {
            for (std::uint64_t record = 0; record < 4; ++record) {
                // Gaps keep the records apart; times repeat across CPUs and fall within one.
                const std::uint64_t offset = cpu * 300 + record * 40;
                // The largest offset is 23 * 300 + 3 * 40 = 7020, so each record ends inside the
                // frame's 9,000 bytes. Each frame adds 96 records and one piece.
                many.add_records(address, {offset, 20}, static_cast<vm_uid_t>(cpu % 2), delta(random() % 50'000), cpu);
                ++count;
            }
        }
        many.insert_frame(address, vm, 0, 8'000, delta(random() % 50'000));
        ++count;
    }
    const auto entries = build_entries(many, identity_mapper());
    EXPECT_EQ(entries.size(), count);
    EXPECT_TRUE(in_replay_order(entries));
}

// Every number of CPUs up to seventeen, with and without whole-frame pieces, so that the merge
// meets runs of every count and uneven trees of them: each record and piece becomes one entry,
// and the entries come in replay order. Each CPU's times rise, so its replay times are its own.
TEST(frame_index, build_entries_merges_any_number_of_cpus_in_replay_order)
{
    for (std::uint32_t cpus = 1; cpus <= 17; ++cpus) {
        for (const bool pieces : {false, true}) {
            frame_index_t index;
            // A separate seed for each pairing of CPU count and pieces gives each its own times,
            // and a failing pairing fails again on the next run.
            std::mt19937_64 random(cpus * 2 + (pieces ? 1 : 0));
            std::vector<std::tuple<delta_timestamp_t, std::uint64_t, std::int32_t>> added;
            std::vector<std::uint64_t> cpu_time(cpus, 0);
            for (std::uint64_t frame = 0; frame < 30; ++frame) {
                const frame_address_t address{0, 100 + frame * 10'000, 9'000};
                for (std::uint32_t cpu = 0; cpu < cpus; ++cpu) {
                    // Each frame's records of a CPU lie apart and over a millisecond after its last:
                    // a range each.
                    cpu_time[cpu] += 1'000'000 + random() % 3'000'000;
                    const std::uint64_t offset = cpu * 400 + (random() % 2) * 200;
                    index.add_records(address, {offset, 20}, vm, delta(cpu_time[cpu]), cpu);
                    added.emplace_back(at(static_cast<std::int64_t>(cpu_time[cpu])), address.offset + offset,
                                       static_cast<std::int32_t>(cpu));
                }
                if (pieces) {
                    const std::uint64_t time = random() % 100'000'000;
                    index.insert_frame(address, vm, 0, 8'000, delta(time));
                    // The -1 marks a piece, because its device number of 0 would otherwise look
                    // like CPU 0. The conversion of the built entries does the same.
                    added.emplace_back(at(static_cast<std::int64_t>(time)), address.offset, -1);
                }
            }
            const auto entries = build_entries(index, identity_mapper());
            std::vector<std::tuple<delta_timestamp_t, std::uint64_t, std::int32_t>> built;
            for (const frame_index_entry_t& entry : entries) {
                built.emplace_back(entry.timestamp, entry.frame_address.offset,
                                   entry.is_perf_records ? entry.device_no : -1);
            }
            // Both lists are sorted so that the comparison shows lost, doubled or altered entries
            // wherever they stand. The order in which they came out is checked on the unsorted
            // entries afterwards.
            std::sort(added.begin(), added.end());
            std::sort(built.begin(), built.end());
            EXPECT_EQ(built, added) << cpus << " CPUs" << (pieces ? " with pieces" : "");
            EXPECT_TRUE(in_replay_order(entries)) << cpus << " CPUs" << (pieces ? " with pieces" : "");
        }
    }
}

TEST(frame_index, build_entries_sorts_a_cpu_whose_ranges_start_at_one_place)
{
    // Not what pass one adds, but the order must hold even so: the two ranges at frame_a's
    // offset 10 differ in length only.
    frame_index_t index;
    index.add_records(frame_a, {10, 30}, vm, delta(5), 3);
    index.add_records(frame_b, {0, 10}, vm, delta(5), 3);
    // This overlaps the first range but is accepted, because the overlap check looks at the CPU's
    // last range and that one is in frame_b. At equal time and offset the shorter range comes
    // first, so 20 stands before 30.
    index.add_records(frame_a, {10, 20}, vm, delta(5), 3);
    index.add_records(frame_a, {0, 10}, vm, delta(7), 4);
    const std::vector<frame_index_entry_t> expected = {
        {{0, 110, 20}, vm, at(5), 0, 0, 3, true},
        {{0, 110, 30}, vm, at(5), 0, 0, 3, true},
        {{0, 60000, 10}, vm, at(5), 0, 0, 3, true},
        {{0, 100, 10}, vm, at(7), 0, 0, 4, true},
    };
    EXPECT_EQ(build_entries(index, identity_mapper()), expected);
}

TEST(frame_index, build_entries_rejects_pieces_outside_their_frame)
{
    frame_index_t empty_piece;
    // insert_frame takes a start at the frame's very end without complaint, and the empty piece
    // from 50000 to 50000 is noticed when the entries are built.
    empty_piece.insert_frame(frame_a, vm, 0, frame_a.frame_length, delta(1));
    EXPECT_EQ(assertion_text([&] { (void)build_entries(empty_piece, identity_mapper()); }),
              "entry.from_offset < entry.end_offset");

    frame_index_t long_piece;
    long_piece.insert_frame(frame_a, vm, 0, frame_a.frame_length + 1, delta(1));
    // The second insert is needed to reach the other check: it ends the first piece at 50002, so
    // that piece is not empty but passes the frame's 50000. With one insert the piece would run
    // from 50001 to 50000 and fail the check for empty pieces.
    long_piece.insert_frame(frame_a, vm, 0, frame_a.frame_length + 2, delta(1));
    EXPECT_EQ(assertion_text([&] { (void)build_entries(long_piece, identity_mapper()); }),
              "entry.end_offset <= entry.frame_address.frame_length");

    // Frame lengths are 32-bit words: a piece beyond that is no frame's, not one cut short.
    frame_index_t beyond_a_length_word;
    const frame_address_t huge{0, 4, std::uint64_t{1} << 33};
    // The piece runs from 2^32 to 2^33, inside its frame and not empty. Both ends cut to 32 bits
    // would be 0, so the end has to be checked before it is narrowed.
    beyond_a_length_word.insert_frame(huge, vm, 0, std::uint64_t{1} << 32, delta(1));
    EXPECT_EQ(assertion_text([&] { (void)build_entries(beyond_a_length_word, identity_mapper()); }),
              "entry.end_offset <= std::numeric_limits<std::uint32_t>::max()");

    frame_index_t outside;
    // add_records accepts this range although it ends at 50005, because it checks against the
    // 32-bit limit and not the frame's length. The frame's end is checked when the range's address
    // is built.
    outside.add_records(frame_a, {49995, 10}, vm, delta(1), 0);
    EXPECT_EQ(invalid_argument_text([&] { (void)build_entries(outside, identity_mapper()); }),
              "Invalid sub-frame address");
}

// Helper threads and the prefetcher change who does the work, never what comes out: for indexes
// whose CPUs fill several chunks, arrive out of file order, start ranges at one place or share a
// place with another CPU, the entries are those of a run on one thread.
TEST(frame_index, build_entries_on_helper_threads_gives_what_one_thread_gives)
{
    // CPU 0 gets one record in each frame, so this count fills two chunks and starts a third.
    constexpr std::uint64_t chunks_of_frames = 2 * frame_index_t::cpu_record_ranges_t::chunk_size + 300;
    // fill gives the number of entries its records and pieces make, each in a frame of its own,
    // or 0 where ranges share a frame: a reference that is not the index's own chunk walk.
    struct case_t {
        const char* name;
        std::function<std::size_t(frame_index_t&)> fill;
    };
    const auto many_cpus = [](bool shared_place) {
        return [shared_place](frame_index_t& index) {
            // The generator is created inside the function, so each call fills an index with the
            // same records. The runs with helpers can then be compared with the one without.
            std::mt19937_64 random(7);
            std::size_t added = 0;
            for (std::uint64_t frame = 0; frame < chunks_of_frames; ++frame) {
                const frame_address_t address{static_cast<std::uint32_t>(frame / 5000), 100 + frame * 1'000, 900};
                // Frames are 2 ms apart but a record may be up to 3 ms late, so a CPU's times
                // sometimes step back and the lowering of replay times has work to do in these
                // long runs too.
                const std::uint64_t time = frame * 2'000'000;
                for (std::uint32_t cpu = 0; cpu < 5; ++cpu) {
                    // CPU 0 has a record in each frame, CPU 1 in every second, CPU 4 in every
                    // fifth, so the runs to be merged differ much in length.
                    if (cpu == 0 || frame % (cpu + 1) == 0) {
                        index.add_records(address, {cpu * 100, 20}, cpu % 2, delta(time + random() % 3'000'000), cpu);
                        ++added;
                    }
                }
                if (shared_place && frame % 3 == 1) {
                    // Records of CPUs 6 and 7 at one place and time: entries equal in their order.
                    index.add_records(address, {600, 20}, vm, delta(time), 6);
                    index.add_records(address, {600, 20}, vm, delta(time), 7);
                    added += 2;
                }
                if (frame % 7 == 0) {
                    index.insert_frame(address, vm, 0, 800, delta(time + random() % 5'000'000));
                    ++added;
                }
            }
            return added;
        };
    };
    const std::vector<case_t> cases = {
        {"CPUs over several chunks, with pieces", many_cpus(false)},
        {"two CPUs' ranges at one place", many_cpus(true)},
        {"a CPU out of file order",
         [](frame_index_t& index) {
             // The test compares before it decrements, so the body runs from the last frame down
             // to 0 and the unsigned counter is not used after it wraps.
             for (std::uint64_t frame = chunks_of_frames; frame-- > 0;) {
                 index.add_records({0, 100 + frame * 1'000, 900}, {0, 20}, vm, delta(frame * 2'000'000), 3);
                 // At 1.5 ms a frame this CPU falls behind CPU 3 at 2 ms, so their entries do not
                 // simply alternate in the merged list.
                 index.add_records({0, 100 + frame * 1'000, 900}, {100, 20}, vm, delta(frame * 1'500'000), 4);
             }
             return std::size_t {2 * chunks_of_frames};
         }},
        {"ranges of a CPU at one place",
         [](frame_index_t& index) {
             index.add_records(frame_a, {10, 30}, vm, delta(5), 3);
             index.add_records(frame_b, {0, 10}, vm, delta(5), 3);
             index.add_records(frame_a, {10, 20}, vm, delta(5), 3);
             for (std::uint32_t cpu = 4; cpu < 9; ++cpu) {
                 index.add_records(frame_a, {cpu * 100, 10}, vm, delta(cpu), cpu);
             }
             index.insert_frame(frame_b, vm, 0, 8'000, delta(6));
             // The ranges here share frame_a, so by the rule above this gives 0 and the count and
             // order checks are skipped. The comparison between runs still applies.
             return std::size_t {0};
         }},
    };
    for (const case_t& c : cases) {
        frame_index_t alone;
        const std::size_t added = c.fill(alone);
        const std::vector<frame_index_entry_t> expected = build_entries(alone, identity_mapper());
        if (added != 0) {
            EXPECT_EQ(expected.size(), added) << c.name;
            EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
                return a.timestamp < b.timestamp;
            })) << c.name;
        }
        for (const unsigned helpers : {1U, 3U, 16U}) {
            // Declared before the index that is given its address, so it is destroyed after it.
            // The index gets it before it is filled, and the build gets it again as an argument.
            capture::perfprotocol::page_prefetcher_t prefetcher;
            frame_index_t helped;
            helped.set_prefetcher(&prefetcher);
            // A build empties the index, so each number of helpers needs a freshly filled one. The
            // expected entries are built once and serve all three.
            c.fill(helped);
            EXPECT_EQ(build_entries(helped, identity_mapper(), helpers, &prefetcher), expected)
                << c.name << ", " << helpers << " helpers";
            EXPECT_TRUE(helped.record_ranges().empty()) << c.name;
        }
    }
}

// Helpers meet faults in any order; the one thrown is the one a run on one thread meets first:
// the pieces', then the first machine's and CPU's.
TEST(frame_index, build_entries_on_helper_threads_throws_the_first_fault_of_one_thread)
{
    // The tuple counts as a set time but has a clock value that the mapper does not accept. Adding
    // it works, and the failure comes when the entries are built.
    const timestamp_tuple_t no_clock{static_cast<clock_source_t>(9), 1};
    const auto later_cpus_fail = [](frame_index_t& index) {
        for (std::uint32_t cpu = 5; cpu < 12; ++cpu) {
            // These ranges end at 50005, past frame_a's 50000, so CPUs 5 to 11 all fail in the
            // build. With helpers, one of these failures may well be met before the one expected.
            index.add_records(frame_a, {49995, 10}, vm, delta(1), cpu);
        }
    };
    for (const unsigned helpers : {0U, 2U, 8U}) {
        frame_index_t bad_piece;
        bad_piece.insert_frame(frame_a, vm, 0, frame_a.frame_length, delta(1));
        // Pieces come before record ranges, so the empty piece's assertion must win over seven
        // CPUs with faulty ranges.
        later_cpus_fail(bad_piece);
        EXPECT_EQ(assertion_text([&] { (void)build_entries(bad_piece, identity_mapper(), helpers); }),
                  "entry.from_offset < entry.end_offset")
            << helpers << " helpers";

        frame_index_t bad_clock;
        for (std::uint32_t cpu = 0; cpu < 4; ++cpu) {
            bad_clock.add_records(frame_a, {cpu * 100, 10}, vm, cpu == 2 ? no_clock : delta(1), cpu);
        }
        // CPU 2 has the bad clock and lies before CPU 5, so the clock error is the one to come
        // out, even if a helper reaches a later CPU's range first.
        later_cpus_fail(bad_clock);
        EXPECT_EQ(assertion_text([&] { (void)build_entries(bad_clock, identity_mapper(), helpers); }),
                  "unexpected clock source")
            << helpers << " helpers";

        frame_index_t bad_range;
        bad_range.add_records(frame_a, {0, 10}, vm, delta(1), 0);
        later_cpus_fail(bad_range);
        // The cases are turned round here: the bad clock is on CPU 30, after the faulty ranges, so
        // CPU 5's range error is expected. Together with the case above, this shows that CPU order
        // decides, not the kind of fault.
        bad_range.add_records(frame_a, {0, 10}, vm, no_clock, 30);
        EXPECT_EQ(invalid_argument_text([&] { (void)build_entries(bad_range, identity_mapper(), helpers); }),
                  "Invalid sub-frame address")
            << helpers << " helpers";
    }
}

}
}
