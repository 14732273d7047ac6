#include "zqcformat/pass_one/counter_value_windows.hpp"

#include "core/processor_features.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TRELVIS_COUNTER_VALUE_WINDOWS 1
#endif

namespace corvane::zqcformat::codec {
namespace {

#if defined(TRELVIS_COUNTER_VALUE_WINDOWS)
const bool has_counter_value_windows = processor_has_avx2_bmi2();

/// What one 32-byte window of pairs allows to step over.
struct window_step_t {
    std::uint32_t pairs = 0;
    std::uint32_t length = 0;
    /// The lowest bit of the pair after them that may not be stepped over; 0 when none is.
    std::uint32_t stop = 0;
    /// The bits of the window's one-byte control keys: where skip_counter_values stops too.
    std::uint32_t control_keys = 0;

    [[nodiscard]] bool at_control() const noexcept { return (stop & control_keys) != 0; }
};

/// The pairs from the window's start up to the first that is not a one-byte counter key with a
/// value of at most eight bytes (a control pair, a longer field or one running past the window).
///
/// Every byte without its top bit ends a field, and the fields alternate key, value from the
/// window's start: the odd ends are the keys' and the even ends the values'. A one-byte key sits
/// right after the value before it, so while the keys are where the values' ends put them, no
/// key is a control key and no value holds eight continuing bytes in a row, each value end closes
/// one pair to step over.
[[gnu::target("avx2,popcnt,bmi,bmi2")]] inline window_step_t step_window(const std::byte* at)
{
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const auto continuing = static_cast<std::uint32_t>(_mm256_movemask_epi8(window));
    const std::uint32_t ends = ~continuing;
    // The one-byte control keys 0, 1, 2 and 0x7f (-1); the bytes with their top bit set compare
    // below 3 too but end no field.
    const auto control = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(3), window), _mm256_cmpeq_epi8(window, _mm256_set1_epi8(0x7f)))));
    const std::uint32_t key_ends = _pdep_u32(0x55555555u, ends);
    const std::uint32_t value_ends = _pdep_u32(0xAAAAAAAAu, ends);
    // Eight continuing bytes from a set bit: a field of nine bytes or more.
    std::uint32_t long_field = continuing & (continuing >> 1);
    long_field &= long_field >> 2;
    long_field &= long_field >> 4;
    // The lowest bit of the first pair that may not be stepped over: a key not where the value
    // before it ends (a longer key), a control key, or a long field.
    const std::uint32_t stop = (key_ends ^ ((value_ends << 1) | 1u)) | (key_ends & control) | long_field;
    const std::uint32_t stepped = stop == 0 ? value_ends : value_ends & (_blsi_u32(stop) - 1);
    const std::uint32_t first_stop = _blsi_u32(stop);
    if (stepped == 0) {
        // Nothing to step over: the window's first pair stops.
        return {0, 0, stop == 0 ? 1u : first_stop, key_ends & control};
    }
    return {static_cast<std::uint32_t>(_mm_popcnt_u32(stepped)),
            static_cast<std::uint32_t>(32 - std::countl_zero(stepped)), first_stop, key_ends & control};
}

/// Steps position over the pairs that step_window allows, window after window within
/// [position, end); returns how many it stepped over, and sets at_control when it stopped at a
/// control pair with a one-byte key. The last bytes, fewer than a window, are stepped in a copy
/// of them behind which continuing bytes end no field.
[[gnu::target("avx2,popcnt,bmi,bmi2")]] std::uint64_t skip_windows(const std::byte*& position, const std::byte* end,
                                                                  bool& at_control)
{
    std::uint64_t count = 0;
    while (end - position >= 32) {
        const window_step_t step = step_window(position);
        count += step.pairs;
        position += step.length;
        if (step.stop != 0) {
            at_control = step.at_control();
            return count;
        }
    }
    if (position < end) {
        std::array<std::byte, 32> tail;
        tail.fill(std::byte{0x80});
        std::memcpy(tail.data(), position, static_cast<std::size_t>(end - position));
        const window_step_t step = step_window(tail.data());
        count += step.pairs;
        position += step.length;
        at_control = step.at_control();
    }
    return count;
}
#endif

}

bool processor_skips_counter_value_windows() noexcept
{
#if defined(TRELVIS_COUNTER_VALUE_WINDOWS)
    return has_counter_value_windows;
#else
    return false;
#endif
}

std::uint64_t skip_counter_values_in_windows(corvane::codec::byte_cursor_t& cursor)
{
    std::uint64_t count = 0;
#if defined(TRELVIS_COUNTER_VALUE_WINDOWS)
    if (has_counter_value_windows && cursor.position >= cursor.begin) [[likely]] {
        bool at_control = false;
        count = skip_windows(cursor.position, cursor.end, at_control);
        if (at_control) {
            return count;
        }
    }
#endif
    return count + skip_counter_values(cursor);
}

}
