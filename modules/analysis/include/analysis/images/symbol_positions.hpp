#pragma once

#include "analysis/images/image_region.hpp"
#include "analysis/images/lookup_memory.hpp"
#include "analysis/images/symbol_uid.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
/// segments, so that a lookup at a position reads the object's cache line and one line of bounds
/// instead of walking the region table and two run vectors. The segments cover every position;
/// each answers as the region and run searches would.
///
/// A function has up to hundreds of segments, so a plain halving over its bounds would wait on a
/// cache miss at nearly every step. The bounds are kept instead in blocks of half a cache line
/// (16 bits wide when every bound fits, else 32). A function of one block, most of them, keeps it
/// in the object's own line; a larger one keeps the first bound of each block but the first in
/// a summary there: a lookup finds its block in the summary, then counts that block's bounds. Where segment i is the i-th frame run of a region
/// up to the segment after the regions, the common case, no table of answers is kept: the run is
/// computed.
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
        const std::uint64_t i = width_ == 2   ? blocked_index<std::uint16_t>(pos)
                                : width_ == 4 ? blocked_index<std::uint32_t>(pos)
                                              : wide_index(pos);
        if (first_run_ != nullptr) {
            if (i + 1 == count_) {
                return {};
            }
            return {true, first_run_ + i, inlined_subroutine_uid_t::unknown_name};
        }
        const entry_t& entry = entries()[i];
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
    static constexpr std::uint64_t line_bytes = 64;
    static constexpr std::uint64_t block_bytes = line_bytes / 2;
    /// A cache line: the object and the summary or the one block share one, and no block
    /// straddles two.
    static constexpr std::size_t allocation_alignment = line_bytes;
    static constexpr std::uint64_t header_bytes = 32;

    /// Merges the regions' segments into storage that allocate(bytes) gives, aligned to
    /// allocation_alignment.
    template <typename allocate_t>
    static symbol_positions_t* build_into(symbol_uid_t uid,
                                          const image_region_t* regions,
                                          std::uint64_t region_count,
                                          const allocate_t& allocate);

    symbol_positions_t(std::uint32_t count,
                       std::uint32_t summary_count,
                       std::uint8_t width,
                       symbol_uid_t uid,
                       const frame_run_t* first_run) noexcept
        : count_(count)
        , summary_count_(summary_count)
        , width_(width)
        , uid_(uid)
        , first_run_(first_run)
    {
    }

    /// The segment of pos among blocked bounds of bound_t: the number of the count - 1 bounds at
    /// or below it. Every bound is below the type's largest value, which pads the last block, so
    /// that pos clamped below it counts the same bounds and never the padding.
    template <typename bound_t>
    std::uint64_t blocked_index(symbol_pos_t pos) const noexcept
    {
        constexpr std::uint64_t per_block = block_bytes / sizeof(bound_t);
        constexpr std::uint64_t top = std::numeric_limits<bound_t>::max() - 1;
        const bound_t p = static_cast<bound_t>(pos < top ? pos : top);
        const std::uint64_t block = count_at_or_below(bounds_at<bound_t>(header_bytes), summary_count_, p);
        const bound_t* const bounds =
            bounds_at<bound_t>(blocks_offset(summary_count_, sizeof(bound_t))) + block * per_block;
        return block * per_block + count_in_block(bounds, p);
    }
    /// The number of the bounds of one block at or below p: since they ascend, where the first
    /// above p is.
    static std::uint64_t count_in_block(const std::uint16_t* bounds, std::uint16_t p) noexcept
    {
#if defined(__SSE2__)
        // A bit per byte where the bound is above p, from two compares of eight bounds each.
        const __m128i at = _mm_set1_epi16(static_cast<short>(p));
        const __m128i zero = _mm_setzero_si128();
        std::uint32_t above = 0;
        for (int q = 0; q < 2; ++q) {
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(bounds) + q);
            const __m128i below_or_at = _mm_cmpeq_epi16(_mm_subs_epu16(b, at), zero);
            above |= static_cast<std::uint32_t>(~_mm_movemask_epi8(below_or_at) & 0xffff) << (16 * q);
        }
        return static_cast<std::uint64_t>(std::countr_zero(above)) / 2;
#else
        return count_at_or_below(bounds, block_bytes / sizeof(std::uint16_t), p);
#endif
    }
    static std::uint64_t count_in_block(const std::uint32_t* bounds, std::uint32_t p) noexcept
    {
#if defined(__SSE2__)
        // Unsigned compares as signed ones of values moved by half the range.
        const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128i at = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(p)), bias);
        std::uint32_t above = 0;
        for (int q = 0; q < 2; ++q) {
            const __m128i b = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(bounds) + q), bias);
            above |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi32(b, at))) << (16 * q);
        }
        return static_cast<std::uint64_t>(std::countr_zero(above)) / 4;
#else
        return count_at_or_below(bounds, block_bytes / sizeof(std::uint32_t), p);
#endif
    }
    /// The same for bounds of 64 bits, searched as one array.
    std::uint64_t wide_index(symbol_pos_t pos) const noexcept
    {
        return count_at_or_below(bounds_at<std::uint64_t>(header_bytes), count_ - 1, pos);
    }
    /// The number of the n ascending bounds at or below pos, halving by a conditional move, not
    /// a branch per bound: a few steps for any count, whose number varies little between calls.
    template <typename bound_t, typename pos_t>
    static std::uint64_t count_at_or_below(const bound_t* bounds, std::uint64_t n, pos_t pos) noexcept
    {
        if (n == 0) {
            return 0;
        }
        std::uint64_t i = 0;
        std::uint64_t rest = n;
        while (rest > 1) {
            const std::uint64_t half = rest / 2;
            i = bounds[i + half - 1] <= pos ? i + half : i;
            rest -= half;
        }
        return i + (bounds[i] <= pos ? 1 : 0);
    }

    // After the object, in one allocation: blocked, the one block, or the summary and the blocks
    // from the next line on; of 64 bits, all count - 1 bounds; then, without a first run, the
    // count entries.
    template <typename bound_t>
    const bound_t* bounds_at(std::uint64_t offset) const noexcept
    {
        return std::launder(reinterpret_cast<const bound_t*>(reinterpret_cast<const std::byte*>(this) + offset));
    }
    static std::uint64_t blocks_offset(std::uint64_t summary_count, std::uint64_t width) noexcept
    {
        return summary_count == 0 ? header_bytes
                                  : (header_bytes + summary_count * width + line_bytes - 1) / line_bytes * line_bytes;
    }
    /// Where the entries begin: the bytes of the object without them.
    static std::uint64_t entries_offset(std::uint64_t count, std::uint64_t summary_count, std::uint64_t width) noexcept
    {
        if (width == sizeof(std::uint64_t)) {
            return header_bytes + (count - 1) * width;
        }
        const std::uint64_t per_block = block_bytes / width;
        const std::uint64_t blocks = (count - 1 + per_block - 1) / per_block;
        return blocks_offset(summary_count, width) + blocks * block_bytes;
    }
    const entry_t* entries() const noexcept
    {
        return std::launder(reinterpret_cast<const entry_t*>(reinterpret_cast<const std::byte*>(this) +
                                                             entries_offset(count_, summary_count_, width_)));
    }

    std::uint32_t count_;
    /// The bounds in the summary: one fewer than the blocks.
    std::uint32_t summary_count_;
    /// The bytes of each bound: 2, 4 or 8.
    std::uint8_t width_;
    symbol_uid_t uid_;
    /// Where segment i's answer but the last's is the i-th frame run from here, in a region,
    /// without an inlined subroutine, and the last segment is outside the regions: that first
    /// run; else null, and the entries answer.
    const frame_run_t* first_run_;
};

}
