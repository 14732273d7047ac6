#pragma once

#include "core/codec/byte_cursor.hpp"

#include <cstdint>

namespace corvane::zqcformat::codec {

/// Whether skip_counter_values_in_windows steps 32 bytes at a time here: the processor runs AVX2,
/// popcnt, BMI1 and BMI2 (checked once).
bool processor_skips_counter_value_windows() noexcept;

/// skip_counter_values, with its counts, positions and errors, stepping over whole 32-byte
/// windows of counter values at once where the processor allows: every pair of a window with a
/// one-byte counter key and a value of at most eight bytes is counted from the window's word
/// ends. The pairs past the last such pair go to skip_counter_values.
std::uint64_t skip_counter_values_in_windows(corvane::codec::byte_cursor_t& cursor);

}
