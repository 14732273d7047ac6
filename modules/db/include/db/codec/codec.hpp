#pragma once

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// The field codec of every database record: one-byte values as they are, wider integers, sizes
/// and counts as packed integers, strings as size then bytes, sequences and maps as count then
/// elements. Writes take the remaining output and return what is left after the value; reads take
/// the remaining input by reference and advance it.
namespace corvane::db::codec {

using output_span_t = std::span<std::byte>;
using input_span_t = std::span<const std::byte>;

// Largest encoded sizes, from which writers compute the bound of a record.
inline constexpr std::size_t max_size_u8 = 1;
inline constexpr std::size_t max_size_16 = 3;
inline constexpr std::size_t max_size_32 = 5;
inline constexpr std::size_t max_size_64 = 10;
inline constexpr std::size_t max_size_count = 10;

/// The failures of the inline coders, kept out of line so that their callers stay small.
[[noreturn]] void fail_short_write();
[[noreturn]] void fail_empty_input();

inline output_span_t write_byte(output_span_t out, std::byte value)
{
    if (out.empty()) [[unlikely]] {
        fail_short_write();
    }
    out[0] = value;
    return out.subspan(1);
}

inline output_span_t write_packed(output_span_t out, std::int64_t value)
{
    const std::size_t n = corvane::codec::pack_int(out.data(), out.size(), value);
    if (n == 0) [[unlikely]] {
        fail_short_write();
    }
    return out.subspan(n);
}

inline output_span_t write(output_span_t out, std::uint8_t value)
{
    return write_byte(out, static_cast<std::byte>(value));
}
inline output_span_t write(output_span_t out, std::int8_t value)
{
    return write_byte(out, static_cast<std::byte>(value));
}
inline output_span_t write(output_span_t out, bool value)
{
    return write_byte(out, value ? std::byte{1} : std::byte{0});
}
inline output_span_t write(output_span_t out, std::byte value)
{
    return write_byte(out, value);
}
inline output_span_t write(output_span_t out, std::uint16_t value)
{
    return write_packed(out, static_cast<std::int64_t>(value));
}
inline output_span_t write(output_span_t out, std::int16_t value)
{
    return write_packed(out, value);
}
inline output_span_t write(output_span_t out, std::uint32_t value)
{
    return write_packed(out, static_cast<std::int64_t>(value));
}
inline output_span_t write(output_span_t out, std::int32_t value)
{
    return write_packed(out, value);
}
inline output_span_t write(output_span_t out, std::uint64_t value)
{
    return write_packed(out, static_cast<std::int64_t>(value));
}
inline output_span_t write(output_span_t out, std::int64_t value)
{
    return write_packed(out, value);
}
inline output_span_t write_size(output_span_t out, std::uint64_t size)
{
    return write_packed(out, static_cast<std::int64_t>(size));
}

/// The capture database's encoders name the width they write, so that an argument of another
/// type converts to it instead of choosing another overload: a 32-bit value is zero-extended
/// (at most 5 bytes), a 64-bit value written as its bit pattern (at most 10 bytes; all ones is
/// the single byte of -1).
inline output_span_t write_packed_u32(output_span_t out, std::uint32_t value)
{
    return write(out, value);
}

inline output_span_t write_packed_u64(output_span_t out, std::uint64_t value)
{
    return write(out, value);
}
/// Byte strings: the size, then the bytes.
output_span_t write(output_span_t out, std::string_view value);
output_span_t write(output_span_t out, const char* value);
output_span_t write(output_span_t out, std::span<const std::byte> value);

template <typename E>
    requires std::is_enum_v<E>
output_span_t write(output_span_t out, E value)
{
    return write(out, static_cast<std::underlying_type_t<E>>(value));
}

template <typename A, typename B>
output_span_t write(output_span_t out, const std::pair<A, B>& value)
{
    return write(write(out, value.first), value.second);
}

template <typename T>
output_span_t write(output_span_t out, const std::vector<T>& values)
{
    out = write_size(out, values.size());
    for (const auto& v : values) {
        out = write(out, v);
    }
    return out;
}

template <typename K, typename V>
output_span_t write(output_span_t out, const std::map<K, V>& values)
{
    out = write_size(out, values.size());
    for (const auto& v : values) {
        out = write(out, v);
    }
    return out;
}

inline std::byte read_byte(input_span_t& in)
{
    if (in.empty()) [[unlikely]] {
        fail_empty_input();
    }
    const std::byte b = in[0];
    in = in.subspan(1);
    return b;
}

template <typename T>
T read_packed(input_span_t& in)
{
    const auto [value, used] = corvane::codec::unpack_int<T>(in);
    in = in.subspan(used);
    return value;
}

inline void read(input_span_t& in, std::uint8_t& value)
{
    value = static_cast<std::uint8_t>(read_byte(in));
}
inline void read(input_span_t& in, std::int8_t& value)
{
    value = static_cast<std::int8_t>(read_byte(in));
}
inline void read(input_span_t& in, bool& value)
{
    value = read_byte(in) != std::byte{0};
}
inline void read(input_span_t& in, std::byte& value)
{
    value = read_byte(in);
}
inline void read(input_span_t& in, std::uint16_t& value)
{
    value = read_packed<std::uint16_t>(in);
}
inline void read(input_span_t& in, std::int16_t& value)
{
    value = read_packed<std::int16_t>(in);
}
inline void read(input_span_t& in, std::uint32_t& value)
{
    value = read_packed<std::uint32_t>(in);
}
inline void read(input_span_t& in, std::int32_t& value)
{
    value = read_packed<std::int32_t>(in);
}
inline void read(input_span_t& in, std::uint64_t& value)
{
    value = read_packed<std::uint64_t>(in);
}
inline void read(input_span_t& in, std::int64_t& value)
{
    value = read_packed<std::int64_t>(in);
}
inline std::uint64_t read_size(input_span_t& in)
{
    return read_packed<std::uint64_t>(in);
}
void read(input_span_t& in, std::string& value);
/// A view into the input; valid as long as the input bytes are.
void read(input_span_t& in, std::string_view& value);

template <typename E>
    requires std::is_enum_v<E>
void read(input_span_t& in, E& value)
{
    std::underlying_type_t<E> raw{};
    read(in, raw);
    value = static_cast<E>(raw);
}

template <typename A, typename B>
void read(input_span_t& in, std::pair<A, B>& value)
{
    read(in, value.first);
    read(in, value.second);
}

/// Reserves no more than the remaining bytes can hold: every element takes at least one byte.
template <typename T>
void read(input_span_t& in, std::vector<T>& values)
{
    const std::uint64_t count = read_size(in);
    values.clear();
    values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, in.size())));
    for (std::uint64_t i = 0; i < count; ++i) {
        T v{};
        read(in, v);
        values.push_back(std::move(v));
    }
}

template <typename K, typename V>
void read(input_span_t& in, std::map<K, V>& values)
{
    const std::uint64_t count = read_size(in);
    values.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::pair<K, V> v{};
        read(in, v);
        const bool inserted = values.insert(std::move(v)).second;
        CORVANE_CHECK(inserted);
    }
}

template <typename T>
T read(input_span_t& in)
{
    T value{};
    read(in, value);
    return value;
}

}
