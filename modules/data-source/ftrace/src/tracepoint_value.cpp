/*
 * Decodes one field of a raw ftrace record into a tracepoint_value_t, choosing the decoding by the
 * field's value type. read_tracepoint_value first bounds the field's bytes with fitting or a size
 * test, then reads them as integers, raw bytes, booleans or text. A field outside the record gives
 * a default-constructed value, while a field description that contradicts its type is asserted.
 * The numeric readers at the end switch on the index of the returned alternative, so their case
 * numbers depend on the order of alternatives in tracepoint_value_t.
 */
#include "data-source/ftrace/tracepoint_value.hpp"

#include "core/assertion_failure.hpp"

#include <cstring>
#include <limits>
#include <type_traits>

namespace corvane::ds::ftrace {
namespace {

using bytes_t = std::span<const std::byte>;

/// The element of the index, little-endian; callers pass spans that already fit.
template <class IntType>
IntType read_element(std::size_t index, bytes_t bytes)
{
    const std::size_t offset = index * sizeof(IntType);
    CORVANE_CHECK(offset < bytes.size());
    CORVANE_CHECK((offset + sizeof(IntType)) <= bytes.size());
    // Shifting into the unsigned type gives the same result on a host of either byte order. The
    // bytes 34 12 (hex) become 0x34 | 0x12 << 8 = 0x1234.
    std::make_unsigned_t<IntType> value = 0;
    for (std::size_t i = 0; i < sizeof(IntType); ++i) {
        value |= static_cast<std::make_unsigned_t<IntType>>(
            static_cast<std::make_unsigned_t<IntType>>(std::to_integer<std::uint8_t>(bytes[offset + i])) << (8 * i));
    }
    return static_cast<IntType>(value);
}

/// The span [offset, offset + length) when it lies inside the record.
std::optional<bytes_t> fitting(bytes_t record, std::uint64_t offset, std::uint64_t length)
{
    // The first test keeps the subtraction from going below zero, and subtracting avoids an offset
    // + length that could wrap. In a 16-byte record, offset 12 takes length 4 but not 5, and
    // offset 16 is refused even for length 0.
    if (offset >= record.size() || length > record.size() - offset) {
        return std::nullopt;
    }
    return record.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

/// A zero byte ends the text when the read stops at the first zero or when it is the span's last byte.
std::string string_of(bytes_t bytes, bool stop_at_zero)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = static_cast<char>(std::to_integer<std::uint8_t>(bytes[i]));
        // Without stop_at_zero only one trailing zero is dropped and inner ones stay: "a\0b\0"
        // gives the three characters "a\0b". With it the same bytes give "a".
        if (c == '\0' && (stop_at_zero || i + 1 == bytes.size())) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

// A count of 1 gives the bare integer, which the numeric readers below accept; another count gives
// a vector, which they do not.
template <class IntType>
tracepoint_value_t integers(bytes_t bytes, std::uint32_t count)
{
    if (count == 1) {
        return read_element<IntType>(0, bytes);
    }
    std::vector<IntType> values;
    values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        values.push_back(read_element<IntType>(i, bytes));
    }
    return values;
}

// A single byte becomes a plain std::uint8_t, so a one-byte field of type other can still be read
// as a number.
tracepoint_value_t raw_bytes(bytes_t bytes)
{
    if (bytes.size() == 1) {
        return read_element<std::uint8_t>(0, bytes);
    }
    std::vector<std::uint8_t> values(bytes.size());
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

tracepoint_value_t read_integer(const tracepoint_type_t& type, bytes_t bytes)
{
    const bool s = type.is_signed;
    switch (type.size) {
        case 1:
            return s ? integers<std::int8_t>(bytes, type.count) : integers<std::uint8_t>(bytes, type.count);
        case 2:
            return s ? integers<std::int16_t>(bytes, type.count) : integers<std::uint16_t>(bytes, type.count);
        case 4:
            return s ? integers<std::int32_t>(bytes, type.count) : integers<std::uint32_t>(bytes, type.count);
        case 8:
            return s ? integers<std::int64_t>(bytes, type.count) : integers<std::uint64_t>(bytes, type.count);
        default:
            // For an element size such as 3 the count no longer matters: three elements of 3 bytes
            // come back as one vector of nine bytes.
            return raw_bytes(bytes);
    }
}

}

tracepoint_value_t read_tracepoint_value(const tracepoint_field_t& tf, bytes_t record)
{
    switch (tf.type.value_type) {
        case tracepoint_value_type_t::boolean: {
            CORVANE_CHECK(tf.type.size == 1);
            // With the size asserted to be 1, the count alone is the length in bytes.
            const auto bytes = fitting(record, tf.offset, tf.type.count);
            if (!bytes) {
                return {};
            }
            if (tf.type.count == 1) {
                return std::to_integer<std::uint8_t>((*bytes)[0]) != 0;
            }
            std::vector<bool> bits;
            bits.reserve(bytes->size());
            for (const std::byte b : *bytes) {
                bits.push_back(std::to_integer<std::uint8_t>(b) != 0);
            }
            return bits;
        }
        case tracepoint_value_type_t::character: {
            CORVANE_CHECK(tf.type.size == 1);
            const auto bytes = fitting(record, tf.offset, tf.type.count);
            return bytes ? tracepoint_value_t(string_of(*bytes, false)) : tracepoint_value_t{};
        }
        case tracepoint_value_type_t::integer: {
            // The product is taken in 64 bits, since 65536 elements of 65536 bytes would wrap to 0
            // in 32 bits and pass as fitting.
            const auto bytes = fitting(record, tf.offset, std::uint64_t{tf.type.count} * tf.type.size);
            return bytes ? read_integer(tf.type, *bytes) : tracepoint_value_t{};
        }
        case tracepoint_value_type_t::other: {
            const auto bytes = fitting(record, tf.offset, std::uint64_t{tf.type.count} * tf.type.size);
            return bytes ? raw_bytes(*bytes) : tracepoint_value_t{};
        }
        case tracepoint_value_type_t::dataloc: {
            CORVANE_CHECK(tf.type.count == 1);
            const std::uint32_t size = tf.type.size;
            CORVANE_CHECK(size == 4);
            const auto location = fitting(record, tf.offset, 4);
            if (!location) {
                return {};
            }
            // The field holds a descriptor, not the text: offset in the first two bytes, length in
            // the next two. 10 00 05 00 (hex) means 5 bytes at offset 16, counted from the start
            // of the record.
            const auto data_offset = read_element<std::uint16_t>(0, *location);
            const auto data_length = read_element<std::uint16_t>(1, *location);
            const auto data = fitting(record, data_offset, data_length);
            return data ? tracepoint_value_t(string_of(*data, false)) : tracepoint_value_t{};
        }
        case tracepoint_value_type_t::dynarray: {
            CORVANE_CHECK(tf.type.count == 1);
            CORVANE_CHECK(tf.type.size == 0);
            if (tf.offset >= record.size()) {
                return {};
            }
            // The field has no length of its own, so it runs to the end of the record; that
            // remainder is asserted to fit 32 bits.
            const std::size_t v = record.size() - tf.offset;
            const auto u_t_v = static_cast<std::uint32_t>(v);
            CORVANE_CHECK(u_t_v == v);
            return string_of(record.subspan(tf.offset), true);
        }
    }
    CORVANE_FAIL("unexpected tracepoint_value_type_t");
}

// Signed values pass through the unsigned type of their own width, so they are not sign-extended:
// an 8-bit -1 gives 255. Text, vectors and fields outside the record give nullopt.
std::optional<std::uint64_t> read_tracepoint_u64(const tracepoint_field_t& field, bytes_t record)
{
    const tracepoint_value_t value = read_tracepoint_value(field, record);
    switch (value.index()) {
        case 2: return static_cast<std::uint8_t>(std::get<2>(value));
        case 3: return static_cast<std::uint16_t>(std::get<3>(value));
        case 4: return static_cast<std::uint32_t>(std::get<4>(value));
        case 5: return static_cast<std::uint64_t>(std::get<5>(value));
        case 6: return std::get<6>(value);
        case 7: return std::get<7>(value);
        case 8: return std::get<8>(value);
        case 9: return std::get<9>(value);
        default: return std::nullopt;
    }
}

// Widens as read_tracepoint_u64 does, but the 64-bit alternatives 5 and 9 give nullopt whatever
// their value, rather than being truncated.
std::optional<std::uint32_t> read_tracepoint_u32(const tracepoint_field_t& field, bytes_t record)
{
    const tracepoint_value_t value = read_tracepoint_value(field, record);
    switch (value.index()) {
        case 2: return static_cast<std::uint8_t>(std::get<2>(value));
        case 3: return static_cast<std::uint16_t>(std::get<3>(value));
        case 4: return static_cast<std::uint32_t>(std::get<4>(value));
        case 6: return std::get<6>(value);
        case 7: return std::get<7>(value);
        case 8: return std::get<8>(value);
        default: return std::nullopt;
    }
}

// Signed values keep their sign here. An unsigned 32-bit value keeps its bits, so 0xFFFFFFFF reads
// as -1; 64-bit fields give nullopt.
std::optional<std::int32_t> read_tracepoint_int(const tracepoint_field_t& field, bytes_t record)
{
    const tracepoint_value_t value = read_tracepoint_value(field, record);
    switch (value.index()) {
        case 2: return std::get<2>(value);
        case 3: return std::get<3>(value);
        case 4: return std::get<4>(value);
        case 6: return std::get<6>(value);
        case 7: return std::get<7>(value);
        case 8: return static_cast<std::int32_t>(std::get<8>(value));
        default: return std::nullopt;
    }
}

// Only the unsigned 64-bit alternative can change sign; a 32-bit 0xFFFFFFFF stays 4294967295.
std::optional<std::int64_t> read_tracepoint_i64(const tracepoint_field_t& field, bytes_t record)
{
    const tracepoint_value_t value = read_tracepoint_value(field, record);
    switch (value.index()) {
        case 2: return std::get<2>(value);
        case 3: return std::get<3>(value);
        case 4: return std::get<4>(value);
        case 5: return std::get<5>(value);
        case 6: return std::get<6>(value);
        case 7: return std::get<7>(value);
        case 8: return std::get<8>(value);
        case 9: return static_cast<std::int64_t>(std::get<9>(value));
        default: return std::nullopt;
    }
}

}
