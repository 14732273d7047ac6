#include "analysis/images/symbol_positions.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace corvane::analysis::images {

static_assert(sizeof(symbol_positions_t) == 32 && std::is_trivially_destructible_v<symbol_positions_t>);

const frame_run_t symbol_positions_t::outside_regions{};

namespace {

/// What the region table and the run searches answer at pos: the reference the segments copy.
symbol_position_t search(const image_region_t* regions, std::uint64_t region_count, symbol_pos_t pos)
{
    for (std::uint64_t r = 0; r < region_count; ++r) {
        const image_region_t& region = regions[r];
        if (region.start <= pos && pos - region.start < region.size) {
            const symbol_pos_t inside = pos - region.start;
            const inline_run_t* const inlined = region.find_inline_run(inside);
            return {true, region.find_frame_run(inside),
                    inlined != nullptr ? inlined->inlined_subroutine_uid : inlined_subroutine_uid_t::unknown_name};
        }
    }
    return {};
}

template <typename run_t>
void add_run_bounds(std::vector<symbol_pos_t>& places, symbol_pos_t start, const std::vector<run_t>& runs)
{
    for (const run_t& run : runs) {
        places.push_back(start + run.pos);
        places.push_back(start + run.pos + run.size);
    }
}

template <typename bound_t>
void store_bounds(std::byte* storage, const std::vector<symbol_pos_t>& bounds)
{
    auto* const out = reinterpret_cast<bound_t*>(storage);
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        new (out + i) bound_t(static_cast<bound_t>(bounds[i]));
    }
}

/// The bounds in blocks of per_block from blocks on, the last padded with the type's largest
/// value, and the first of each block but the first in the summary.
template <typename bound_t>
void store_blocked_bounds(std::byte* summary, std::byte* blocks, std::uint64_t per_block, const std::vector<symbol_pos_t>& bounds)
{
    auto* const out = reinterpret_cast<bound_t*>(blocks);
    const std::uint64_t padded = (bounds.size() + per_block - 1) / per_block * per_block;
    for (std::uint64_t i = 0; i < padded; ++i) {
        new (out + i) bound_t(i < bounds.size() ? static_cast<bound_t>(bounds[i]) : std::numeric_limits<bound_t>::max());
    }
    auto* const first = reinterpret_cast<bound_t*>(summary);
    for (std::uint64_t b = 1; b < padded / per_block; ++b) {
        new (first + b - 1) bound_t(static_cast<bound_t>(bounds[b * per_block]));
    }
}

/// The frame run that answers each segment i but the last in turn as the i-th of one region's
/// runs, without an inlined subroutine, when the last is outside the regions; else null.
const frame_run_t* first_of_runs_in_turn(const image_region_t* regions,
                                         std::uint64_t region_count,
                                         const std::vector<symbol_position_t>& answers) noexcept
{
    if (answers.size() < 2 || answers.back() != symbol_position_t{} || !answers.front().in_region ||
        answers.front().frame_run == nullptr) {
        return nullptr;
    }
    const frame_run_t* const first = answers.front().frame_run;
    const std::less<const frame_run_t*> before;
    for (std::uint64_t r = 0; r < region_count; ++r) {
        const std::vector<frame_run_t>& runs = regions[r].frame_runs;
        if (runs.empty() || before(first, runs.data()) || !before(first, runs.data() + runs.size())) {
            continue;
        }
        const std::uint64_t in_turn = answers.size() - 1;
        if (in_turn > static_cast<std::uint64_t>(runs.data() + runs.size() - first)) {
            return nullptr;
        }
        for (std::uint64_t i = 0; i < in_turn; ++i) {
            if (answers[i] != symbol_position_t{true, first + i, inlined_subroutine_uid_t::unknown_name}) {
                return nullptr;
            }
        }
        return first;
    }
    return nullptr;
}

/// The answers of any regions: search at each place where a region or a run starts or ends.
void answer_at_places(const image_region_t* regions,
                      std::uint64_t region_count,
                      std::vector<symbol_pos_t>& places,
                      std::vector<symbol_pos_t>& bounds,
                      std::vector<symbol_position_t>& answers)
{
    places.clear();
    for (std::uint64_t r = 0; r < region_count; ++r) {
        const image_region_t& region = regions[r];
        places.push_back(region.start);
        places.push_back(region.start + region.size);
        add_run_bounds(places, region.start, region.frame_runs);
        add_run_bounds(places, region.start, region.inline_runs);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());

    answers.push_back(search(regions, region_count, 0));
    for (const symbol_pos_t place : places) {
        if (place == 0) {
            continue;
        }
        const symbol_position_t answer = search(regions, region_count, place);
        if (answer != answers.back()) {
            bounds.push_back(place);
            answers.push_back(answer);
        }
    }
}

/// Whether the answers can be swept in one pass: regions in order without overlaps, each run
/// vector in order without overlaps, and no end past the largest position.
bool sweepable(const image_region_t* regions, std::uint64_t region_count) noexcept
{
    const auto runs_in_order = [](symbol_pos_t start, const auto& runs) {
        symbol_pos_t last_end = 0;
        for (const auto& run : runs) {
            const symbol_pos_t limit = ~symbol_pos_t{0} - start;
            if (run.pos < last_end || run.pos > limit || run.size > limit - run.pos) {
                return false;
            }
            last_end = run.pos + run.size;
        }
        return true;
    };
    symbol_pos_t last_end = 0;
    for (std::uint64_t r = 0; r < region_count; ++r) {
        const image_region_t& region = regions[r];
        if (region.start < last_end || region.size > ~symbol_pos_t{0} - region.start ||
            !runs_in_order(region.start, region.frame_runs) || !runs_in_order(region.start, region.inline_runs)) {
            return false;
        }
        last_end = region.start + region.size;
    }
    return true;
}

/// Where the runs answer at a rising position: the first run ending after it.
template <typename run_t>
struct run_cursor_t {
    const std::vector<run_t>* runs = nullptr;
    std::size_t next = 0;

    /// The run holding inside (null if none), and in limit the next place above inside where
    /// that may change, when below limit.
    const run_t* at(symbol_pos_t inside, symbol_pos_t& limit) noexcept
    {
        while (next < runs->size() && (*runs)[next].pos + (*runs)[next].size <= inside) {
            ++next;
        }
        if (next == runs->size()) {
            return nullptr;
        }
        const run_t& run = (*runs)[next];
        const bool holds = run.pos <= inside;
        limit = std::min(limit, holds ? run.pos + run.size : run.pos);
        return holds ? &run : nullptr;
    }
};

/// The answers of sweepable regions from position 0 up, one step per place where a region or a
/// run starts or ends: what search gives at each, without searching.
void sweep(const image_region_t* regions,
           std::uint64_t region_count,
           std::vector<symbol_pos_t>& bounds,
           std::vector<symbol_position_t>& answers)
{
    std::uint64_t r = 0;
    run_cursor_t<frame_run_t> frames;
    run_cursor_t<inline_run_t> inlines;
    symbol_pos_t pos = 0;
    for (;;) {
        while (r < region_count && regions[r].start + regions[r].size <= pos) {
            ++r;
        }
        if (r < region_count && frames.runs != &regions[r].frame_runs) {
            frames = {&regions[r].frame_runs, 0};
            inlines = {&regions[r].inline_runs, 0};
        }
        symbol_position_t answer;
        bool last = false;
        symbol_pos_t next = 0;
        if (r == region_count) {
            last = true;
        } else if (regions[r].start > pos) {
            next = regions[r].start;
        } else {
            const image_region_t& region = regions[r];
            const symbol_pos_t inside = pos - region.start;
            symbol_pos_t limit = region.size;
            const frame_run_t* const frame = frames.at(inside, limit);
            const inline_run_t* const inlined = inlines.at(inside, limit);
            answer = {true, frame, inlined != nullptr ? inlined->inlined_subroutine_uid : inlined_subroutine_uid_t::unknown_name};
            next = region.start + limit;
        }
        if (answers.empty()) {
            answers.push_back(answer);
        } else if (answer != answers.back()) {
            bounds.push_back(pos);
            answers.push_back(answer);
        }
        if (last) {
            return;
        }
        pos = next;
    }
}
}

template <typename allocate_t>
symbol_positions_t* symbol_positions_t::build_into(symbol_uid_t uid,
                                                   const image_region_t* regions,
                                                   std::uint64_t region_count,
                                                   const allocate_t& allocate)
{
    // Built once per function on its first lookup, by any thread: the scratch is the thread's.
    thread_local std::vector<symbol_pos_t> places;
    thread_local std::vector<symbol_pos_t> bounds;
    thread_local std::vector<symbol_position_t> answers;

    // Every answer changes only where a region or a run starts or ends, so between two such
    // places it is the answer at the first of them.
    bounds.clear();
    answers.clear();
    if (sweepable(regions, region_count)) {
        sweep(regions, region_count, bounds, answers);
    } else {
        answer_at_places(regions, region_count, places, bounds, answers);
    }

    const std::uint64_t count = answers.size();
    CORVANE_CHECK(count <= std::numeric_limits<std::uint32_t>::max());
    // Every bound below the type's largest value, which pads the last block.
    const symbol_pos_t largest = bounds.empty() ? 0 : bounds.back();
    // Without bounds, the plain search, which reads none.
    const std::uint8_t width = bounds.empty()                                        ? 8
                               : largest < std::numeric_limits<std::uint16_t>::max() ? 2
                               : largest < std::numeric_limits<std::uint32_t>::max() ? 4
                                                                                     : 8;
    const std::uint64_t per_block = block_bytes / width;
    const std::uint64_t blocks = (bounds.size() + per_block - 1) / per_block;
    const std::uint64_t summary_count = width == 8 || blocks == 0 ? 0 : blocks - 1;
    const frame_run_t* const first_run = first_of_runs_in_turn(regions, region_count, answers);
    const std::uint64_t entries_at = entries_offset(count, summary_count, width);
    const std::uint64_t bytes = entries_at + (first_run != nullptr ? 0 : count * sizeof(entry_t));
    void* const storage = allocate(bytes);
    symbol_positions_t* const positions = new (storage) symbol_positions_t(
        static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(summary_count), width, uid, first_run);
    std::byte* const at = static_cast<std::byte*>(storage);
    if (width == 2) {
        store_blocked_bounds<std::uint16_t>(at + header_bytes, at + blocks_offset(summary_count, width), per_block, bounds);
    } else if (width == 4) {
        store_blocked_bounds<std::uint32_t>(at + header_bytes, at + blocks_offset(summary_count, width), per_block, bounds);
    } else {
        store_bounds<std::uint64_t>(at + header_bytes, bounds);
    }
    if (first_run == nullptr) {
        auto* const entries = reinterpret_cast<entry_t*>(at + entries_at);
        for (std::uint64_t i = 0; i < count; ++i) {
            const symbol_position_t& answer = answers[i];
            new (entries + i) entry_t{answer.in_region ? answer.frame_run : &outside_regions, answer.inlined_subroutine_uid};
        }
    }
    return positions;
}

symbol_positions_t::owner_t symbol_positions_t::build(symbol_uid_t uid, const image_region_t* regions, std::uint64_t region_count)
{
    return owner_t(build_into(uid, regions, region_count, [](std::size_t bytes) {
        return ::operator new(bytes, std::align_val_t{allocation_alignment});
    }));
}

const symbol_positions_t* symbol_positions_t::build(symbol_uid_t uid,
                                                    const image_region_t* regions,
                                                    std::uint64_t region_count,
                                                    lookup_arena_t& arena)
{
    static_assert(allocation_alignment <= lookup_memory_alignment);
    return build_into(uid, regions, region_count,
                      [&arena](std::size_t bytes) { return arena.allocate(bytes, allocation_alignment); });
}

}
