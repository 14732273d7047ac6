/*
 * Checks a table that answers, for a position in a symbol, whether a region holds it, which frame
 * run covers it and which inlined subroutine it belongs to. The expected answers come from
 * searched(), which walks the regions and uses their own run searches. The main test builds the
 * table for many layouts and compares both at a dense range of positions and around each bound. A
 * second test counts the segments of a small table. Answers point to frame runs inside the
 * regions, so the regions have to outlive the table's use.
 */
#include "analysis/images/symbol_positions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

// The position is relative to the start of the region that will hold the run. Runs differ in the
// offset alone; the other parts of the location are the same throughout.
frame_run_t frame(symbol_pos_t pos, symbol_pos_t size, std::int64_t cfa_offset)
{
    frame_run_t run;
    run.cfa = {cfa_offset, 7, frame_location_t::type_t::register_offset};
    run.pos = pos;
    run.size = size;
    return run;
}

inline_run_t inlined(symbol_pos_t pos, symbol_pos_t size, std::uint64_t uid)
{
    return {inlined_subroutine_uid_t(uid), pos, size};
}

/// What the region table and the run searches of the regions answer at pos.
symbol_position_t searched(const std::vector<image_region_t>& regions, symbol_pos_t pos)
{
    // The first region in order that holds pos decides, even if a later one overlaps it.
    // Subtracting the start, rather than adding the size to it, keeps the test right for a region
    // whose end would wrap past the largest position, and a region of size 0 holds nothing.
    for (const image_region_t& region : regions) {
        if (region.start <= pos && pos - region.start < region.size) {
            const inline_run_t* const run = region.find_inline_run(pos - region.start);
            // Runs are searched by the offset in the region: with a region at 8 and an inline run
            // at 4 of size 4, position 13 is offset 5 and falls in that run. A position in no run
            // is still in the region, with a null frame run and unknown_name.
            return {true, region.find_frame_run(pos - region.start),
                    run != nullptr ? run->inlined_subroutine_uid : inlined_subroutine_uid_t::unknown_name};
        }
    }
    return {};
}

std::string describe(const std::vector<image_region_t>& regions, const symbol_position_t& p)
{
    std::string text = p.in_region ? "in" : "out";
    for (const image_region_t& region : regions) {
        for (const frame_run_t& run : region.frame_runs) {
            // Compares addresses, not values, since an answer gives the run itself and two runs
            // may be equal. An answer inside such a run at 8, with inline uid 9, reads "in frame@8
            // inline 9"; a null frame run leaves the middle part out.
            if (&run == p.frame_run) {
                text += " frame@" + std::to_string(region.start + run.pos);
            }
        }
    }
    return text + " inline " + std::to_string(static_cast<std::uint64_t>(p.inlined_subroutine_uid));
}

struct positions_case_t {
    std::string name;
    std::vector<image_region_t> regions;
    std::vector<symbol_pos_t> probes; ///< positions checked besides every one up to 300
};

// Each layout aims at a form the table may take or a rule of the searches: many or few segments,
// runs meeting end to end, bounds around 16 and 32 bits, empty, overlapping or unordered pieces.
// The table has to agree with searched() in all of them, so its choice of storage must not show in
// the answers.
TEST(symbol_positions, every_position_answers_as_the_region_and_run_searches)
{
    std::vector<frame_run_t> many_frames;
    // Makes 50 runs of size 3, 4 apart, so covered and uncovered places alternate and the number
    // of segments grows large.
    for (symbol_pos_t pos = 0; pos < 200; pos += 4) {
        many_frames.push_back(frame(pos, 3, static_cast<std::int64_t>(pos))); // a hole of 1 after each
    }
    // The first position past 2^33, so bounds built on it do not fit in 32 bits.
    const symbol_pos_t far = symbol_pos_t{1} << 33;
    // Runs meeting end to end from the start of one region: segment i is run i, up to the
    // segment after the region.
    const auto runs_in_turn = [](std::uint64_t count, symbol_pos_t size, symbol_pos_t start = 0) {
        std::vector<frame_run_t> runs;
        for (std::uint64_t i = 0; i < count; ++i) {
            // The offset cycles through 0, 8, 16, 24 and 32, so neighbouring runs always differ in
            // value as well as in address.
            runs.push_back(frame(start + i * size, size, static_cast<std::int64_t>(8 * (i % 5))));
        }
        return runs;
    };
    // One more than the largest 16-bit value, 65535; the cases built on it put their last bound
    // below, at or past that limit.
    const symbol_pos_t wide = 0x10000;
    // In the overlapping regions, position 25 belongs to the first, at offset 25, where no run
    // lies; the frame run of the second region covers it but must not be answered. From 30 on the
    // second region holds. In the last case start + size wraps to 7, yet the largest position is
    // at offset 8 of 16 and so inside, while positions 0 to 7 are outside.
    const std::vector<positions_case_t> cases{
        {"no regions", {}, {}},
        {"one region without runs", {{0, 40, instruction_family_t::a64, {}, {}, {}}}, {}},
        {"frame and inline runs with holes, bounds apart",
         {{0, 64, instruction_family_t::a64, {frame(0, 4, 8), frame(4, 20, 16), frame(32, 8, 16)}, {},
           {inlined(10, 6, 3), inlined(16, 30, 4)}}},
         {}},
        {"regions with their own runs, a region without runs, and a hole after the last",
         {{0, 8, instruction_family_t::data, {}, {}, {}},
          {8, 24, instruction_family_t::a64, {frame(0, 24, 32)}, {}, {inlined(4, 4, 9)}},
          {32, 16, instruction_family_t::t32, {frame(2, 6, 8)}, {}, {}}},
         {}},
        {"more segments than a linear search takes", {{0, 256, instruction_family_t::a64, many_frames, {}, {inlined(50, 100, 2)}}}, {}},
        {"bounds past 32 bits",
         {{0, far + 64, instruction_family_t::a64, {frame(16, 16, 8), frame(far, 32, 16)}, {}, {inlined(far + 8, 8, 5)}}},
         {far - 1, far, far + 7, far + 8, far + 15, far + 16, far + 31, far + 32, far + 63, far + 64, ~symbol_pos_t{0}}},
        {"empty regions and runs between others",
         {{0, 0, instruction_family_t::a64, {}, {}, {}},
          {4, 20, instruction_family_t::a64, {frame(0, 0, 8), frame(2, 6, 16), frame(8, 0, 24), frame(12, 8, 32)}, {},
           {inlined(6, 0, 3), inlined(6, 6, 4)}},
          {24, 0, instruction_family_t::a64, {}, {}, {}},
          {30, 10, instruction_family_t::a64, {frame(0, 10, 8)}, {}, {}}},
         {}},
        {"runs reaching past their region", {{0, 16, instruction_family_t::a64, {frame(8, 40, 8)}, {}, {inlined(0, 100, 6)}},
                                             {20, 8, instruction_family_t::a64, {frame(0, 4, 16)}, {}, {}}},
         {}},
        {"regions out of order", {{40, 10, instruction_family_t::a64, {frame(0, 5, 8)}, {}, {}},
                                  {0, 20, instruction_family_t::a64, {frame(5, 10, 16)}, {}, {inlined(0, 8, 2)}}},
         {}},
        {"overlapping regions: the first in order holds", {{0, 30, instruction_family_t::a64, {frame(0, 10, 8)}, {}, {}},
                                                           {20, 30, instruction_family_t::a64, {frame(0, 30, 16)}, {}, {inlined(5, 5, 7)}}},
         {}},
        {"overlapping runs", {{0, 40, instruction_family_t::a64, {frame(0, 20, 8), frame(10, 20, 16)}, {},
                               {inlined(5, 20, 1), inlined(0, 8, 2)}}},
         {}},
        {"runs in turn from the region's start", {{0, 40, instruction_family_t::a64, runs_in_turn(8, 5), {}, {}}}, {}},
        {"runs in turn in blocks past the summary's line",
         {{0, 900, instruction_family_t::a64, runs_in_turn(300, 3), {}, {}}}, {}},
        {"runs in turn after a hole at the start", {{0, 40, instruction_family_t::a64, runs_in_turn(6, 5, 10), {}, {}}}, {}},
        {"runs in turn in two regions",
         {{0, 20, instruction_family_t::a64, runs_in_turn(4, 5), {}, {}}, {20, 20, instruction_family_t::a64, runs_in_turn(4, 5), {}, {}}},
         {}},
        {"runs in turn and an inline run", {{0, 40, instruction_family_t::a64, runs_in_turn(8, 5), {}, {inlined(12, 4, 3)}}}, {}},
        {"bounds just below 16 bits' largest value",
         {{0, wide - 2, instruction_family_t::a64, {frame(0, 100, 8), frame(100, wide - 102, 16)}, {}, {}}},
         {wide - 3, wide - 2, wide - 1, wide, wide + 1, 5 * wide}},
        {"bounds at 16 bits' largest value", {{0, wide, instruction_family_t::a64, {frame(0, wide - 1, 8), frame(wide - 1, 1, 16)}, {}, {}}},
         {wide - 2, wide - 1, wide, wide + 1}},
        {"32-bit bounds in blocks", {{0, 40 * wide, instruction_family_t::a64, runs_in_turn(40, wide), {}, {}}}, {}},
        {"ends past the largest position",
         {{~symbol_pos_t{0} - 8, 16, instruction_family_t::a64, {frame(0, 4, 8), frame(4, 100, 16)}, {}, {}}},
         {~symbol_pos_t{0} - 9, ~symbol_pos_t{0} - 8, ~symbol_pos_t{0} - 4, ~symbol_pos_t{0}}},
    };
    for (const positions_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // A layout without regions passes a null pointer with a count of 0, which has to give a
        // table that answers "outside" everywhere.
        const symbol_positions_t::owner_t positions =
            symbol_positions_t::build(symbol_uid_t(12), c.regions.empty() ? nullptr : c.regions.data(), c.regions.size());
        EXPECT_EQ(positions->uid(), symbol_uid_t(12));
        std::vector<symbol_pos_t> probes = c.probes;
        // The bound of 300 covers the small layouts whole, with room after their ends; the wide
        // ones rely on their own probes and on the bounds added below.
        for (symbol_pos_t pos = 0; pos <= 300; ++pos) {
            probes.push_back(pos);
        }
        // Around every place a region or a run starts or ends, where blocks of bounds split too.
        for (const image_region_t& region : c.regions) {
            // Sums may wrap, as may place - 1 at 0. That is harmless here, since any position is a
            // valid probe. Runs that reach past their region add probes outside it, where the run
            // must no longer be answered.
            std::vector<symbol_pos_t> places{region.start, region.start + region.size};
            for (const frame_run_t& run : region.frame_runs) {
                places.insert(places.end(), {region.start + run.pos, region.start + run.pos + run.size});
            }
            for (const inline_run_t& run : region.inline_runs) {
                places.insert(places.end(), {region.start + run.pos, region.start + run.pos + run.size});
            }
            for (const symbol_pos_t place : places) {
                probes.insert(probes.end(), {place - 1, place, place + 1});
            }
        }
        for (const symbol_pos_t pos : probes) {
            const symbol_position_t expected = searched(c.regions, pos);
            const symbol_position_t found = positions->at(pos);
            // Does not stop at a mismatch, so all positions that differ in a layout are listed,
            // with both answers spelled out.
            EXPECT_EQ(found, expected) << "at " << pos << ": " << describe(c.regions, found) << " instead of "
                                       << describe(c.regions, expected);
        }
    }
}

// The two frame runs have equal offsets but stay apart, as their addresses differ. The inline run
// covers both of them exactly and so adds no bound of its own.
TEST(symbol_positions, equal_neighbours_share_one_segment)
{
    // A segment begins only where the answer changes: two frame runs meeting are two answers
    // (the lookup gives the run itself), a region without runs is one, whatever its runs' ends.
    const std::vector<image_region_t> regions{
        {0, 32, instruction_family_t::a64, {frame(0, 16, 8), frame(16, 16, 8)}, {}, {inlined(0, 32, 1)}},
        {32, 32, instruction_family_t::a64, {}, {}, {}},
    };
    const symbol_positions_t::owner_t positions = symbol_positions_t::build(symbol_uid_t(1), regions.data(), regions.size());
    // [0, 16), [16, 32), [32, 64) without runs, and after the regions.
    EXPECT_EQ(positions->count(), 4u);
    // Positions 15 and 16 lie on the two sides of a bound: a run's end belongs to the next run.
    EXPECT_EQ(positions->at(15).frame_run, &regions[0].frame_runs[0]);
    EXPECT_EQ(positions->at(16).frame_run, &regions[0].frame_runs[1]);
    EXPECT_EQ(positions->at(40), (symbol_position_t{true, nullptr, inlined_subroutine_uid_t::unknown_name}));
    EXPECT_FALSE(positions->at(64).in_region);
}

}
}
