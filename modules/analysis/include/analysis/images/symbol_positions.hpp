#pragma once

#include "analysis/images/image_region.hpp"
#include "analysis/images/lookup_memory.hpp"
#include "analysis/images/symbol_uid.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace corvane::analysis::images {

/// What an address lookup needs at one position of a function: whether a region holds it (not
/// in a hole between or after the regions), the frame run there and the inlined subroutine
/// there (unknown_name outside any inline run); both null and unknown outside the regions.
struct symbol_position_t {
    bool in_region = false;
    const frame_run_t* frame_run = nullptr;
    inlined_subroutine_uid_t inlined_subroutine_uid = inlined_subroutine_uid_t::unknown_name;

    friend bool operator==(const symbol_position_t&, const symbol_position_t&) = default;
};

/// The regions, frame runs and inline runs of one function merged into one sorted array of
/// segments, so that a lookup at a position compares a few words of one cache line and reads one
/// entry instead of walking the region table and two run vectors. The segments cover every
/// position; each answers as the region and run searches would.
class symbol_positions_t {
public:
    struct deleter_t {
        void operator()(symbol_positions_t* positions) const noexcept
        {
            ::operator delete(positions, std::align_val_t{allocation_alignment});
        }
    };
    using owner_t = std::unique_ptr<symbol_positions_t, deleter_t>;

    /// The segments of the function of uid from its region_count regions at regions (null
    /// without regions), which must outlive the result and keep their runs unchanged.
    static owner_t build(symbol_uid_t uid, const image_region_t* regions, std::uint64_t region_count);
    /// The same, stored in arena (whose owner serialises the calls) and living as long as it.
    static const symbol_positions_t* build(symbol_uid_t uid,
                                           const image_region_t* regions,
                                           std::uint64_t region_count,
                                           lookup_arena_t& arena);

    /// The segment of position pos.
    symbol_position_t at(symbol_pos_t pos) const noexcept
    {
        // A function with a long prologue keeps its entries a few lines past its bounds: fetch
        // them while the bounds load rather than after. Address arithmetic, not pointer
        // arithmetic: the lines may lie past the object, and a prefetch never faults.
        const auto here = reinterpret_cast<std::uintptr_t>(this);
        __builtin_prefetch(reinterpret_cast<const void*>(here + 64));
        __builtin_prefetch(reinterpret_cast<const void*>(here + 128));
        __builtin_prefetch(reinterpret_cast<const void*>(here + 192));
        const entry_t& entry = entries()[narrow_ ? index(narrow_bounds(), pos) : index(wide_bounds(), pos)];
        if (entry.frame_run == &outside_regions) {
            return {};
        }
        return {true, entry.frame_run, entry.inlined_subroutine_uid};
    }

    /// The number of segments, at least 1.
    std::uint64_t count() const noexcept { return count_; }
    /// The function's uid, kept here so that a lookup need not read the function.
    symbol_uid_t uid() const noexcept { return uid_; }

private:
    /// A segment's answer; outside the regions its frame run is outside_regions.
    struct entry_t {
        const frame_run_t* frame_run;
        inlined_subroutine_uid_t inlined_subroutine_uid;
    };

    static const frame_run_t outside_regions;
    /// A cache line: the object and the first bounds share one.
    static constexpr std::size_t allocation_alignment = 64;

    /// Merges the regions' segments into storage that allocate(bytes) gives, aligned to
    /// allocation_alignment.
    template <typename allocate_t>
    static symbol_positions_t* build_into(symbol_uid_t uid,
                                          const image_region_t* regions,
                                          std::uint64_t region_count,
                                          const allocate_t& allocate);

    symbol_positions_t(std::uint32_t count, bool narrow, symbol_uid_t uid) noexcept
        : count_(count)
        , narrow_(narrow)
        , uid_(uid)
    {
    }

    /// The segment of pos: the number of the count - 1 bounds at or below it.
    template <typename bound_t>
    std::uint64_t index(const bound_t* bounds, symbol_pos_t pos) const noexcept
    {
        // Halving by a conditional move, not a branch per bound: a few steps for any count,
        // whose number varies little from one function to the next.
        std::uint64_t rest = count_ - 1;
        if (rest == 0) {
            return 0;
        }
        std::uint64_t i = 0;
        while (rest > 1) {
            const std::uint64_t half = rest / 2;
            i = bounds[i + half - 1] <= pos ? i + half : i;
            rest -= half;
        }
        return i + (bounds[i] <= pos ? 1 : 0);
    }

    // The count - 1 bounds between the segments (where each but the first starts; 32 bits wide
    // when every bound fits, so that up to 12 share the object's cache line), then the count
    // entries, follow the object in one allocation.
    const std::uint32_t* narrow_bounds() const noexcept
    {
        return std::launder(reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::byte*>(this) + header_bytes));
    }
    const std::uint64_t* wide_bounds() const noexcept
    {
        return std::launder(reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const std::byte*>(this) + header_bytes));
    }
    static std::uint64_t entries_offset(std::uint64_t count, bool narrow) noexcept
    {
        const std::uint64_t bounds_bytes = (count - 1) * (narrow ? sizeof(std::uint32_t) : sizeof(std::uint64_t));
        return header_bytes + (bounds_bytes + alignof(entry_t) - 1) / alignof(entry_t) * alignof(entry_t);
    }
    const entry_t* entries() const noexcept
    {
        return std::launder(reinterpret_cast<const entry_t*>(reinterpret_cast<const std::byte*>(this) +
                                                             entries_offset(count_, narrow_)));
    }

    static constexpr std::uint64_t header_bytes = 16;

    std::uint32_t count_;
    bool narrow_;
    symbol_uid_t uid_;
};

}
