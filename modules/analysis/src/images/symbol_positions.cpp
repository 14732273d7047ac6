#include "analysis/images/symbol_positions.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace corvane::analysis::images {

static_assert(sizeof(symbol_positions_t) == 16 && std::is_trivially_destructible_v<symbol_positions_t>);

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

    bounds.clear();
    answers.assign(1, search(regions, region_count, 0));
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

    const std::uint64_t count = answers.size();
    CORVANE_CHECK(count <= std::numeric_limits<std::uint32_t>::max());
    const bool narrow = bounds.empty() || bounds.back() <= std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t entries_at = entries_offset(count, narrow);
    void* const storage = allocate(entries_at + count * sizeof(entry_t));
    symbol_positions_t* const positions = new (storage) symbol_positions_t(static_cast<std::uint32_t>(count), narrow, uid);
    std::byte* const bytes = static_cast<std::byte*>(storage);
    if (narrow) {
        store_bounds<std::uint32_t>(bytes + header_bytes, bounds);
    } else {
        store_bounds<std::uint64_t>(bytes + header_bytes, bounds);
    }
    auto* const entries = reinterpret_cast<entry_t*>(bytes + entries_at);
    for (std::uint64_t i = 0; i < count; ++i) {
        const symbol_position_t& answer = answers[i];
        new (entries + i) entry_t{answer.in_region ? answer.frame_run : &outside_regions, answer.inlined_subroutine_uid};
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
