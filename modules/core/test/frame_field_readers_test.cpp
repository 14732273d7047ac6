/*
 * Checks the readers that take packed integers, fixed-width little-endian integers and text from a
 * byte cursor. The tables pair raw bytes with the expected value and the number of bytes used,
 * because a reader moves the cursor and the next field starts where it stopped. For bad input,
 * codec_failure turns the exception into a code and message: 2 is expected when the input ends too
 * early, 15 when a packed integer runs past ten bytes.
 */
#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"
#include "core/codec/read_u64_le.hpp"
#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::codec {
namespace {

// Takes int so that the tables can list 0x80 or 'a' without casts, as std::byte has no implicit
// conversion from them. The cast keeps only the low eight bits.
std::vector<std::byte> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

// The tail follows the copies, so repeated(0xFF, 7, {0x3F}) is eight bytes long.
std::vector<std::byte> repeated(int value, std::size_t count, std::initializer_list<int> tail)
{
    std::vector<std::byte> out(count, static_cast<std::byte>(value));
    for (const int v : tail) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

/// The codec error code and message of running f, or nothing when it succeeds.
template <typename F>
std::optional<std::pair<int, std::string>> codec_failure(F&& f)
{
    // Only codec_exception_t is turned into a result. An exception of another type passes through
    // and fails the calling test.
    try {
        f();
    }
    catch (const codec_exception_t& e) {
        return std::pair{e.code().value(), std::string(e.what())};
    }
    return std::nullopt;
}

TEST(read_packed_int, decodes_values_and_consumes_exactly_their_bytes)
{
    struct case_t {
        std::vector<std::byte> bytes;
        std::int64_t value;
        std::size_t used;
    };
    // Each byte carries seven bits, lowest group first, and a set top bit means that another byte
    // follows. Bit 6 of the last byte is the sign: 0x40 alone is -64, so 64 needs a second byte,
    // with 0xC0 0x00 giving 0x40 + (0 << 7). The tenth byte starts at bit 63, so only its lowest
    // bit still fits into the value.
    const case_t cases[] = {
        {bytes_of({0x7F}), -1, 1},
        {bytes_of({0x3F}), 63, 1},
        {bytes_of({0xC0, 0x00}), 64, 2},
        {bytes_of({0x40}), -64, 1},
        {bytes_of({0x00, 0x55}), 0, 1},
        // The widest two-byte values either way, and the first that takes three.
        {bytes_of({0xFF, 0x3F}), 8191, 2},
        {bytes_of({0x80, 0x40}), -8192, 2},
        {bytes_of({0xFF, 0x7F, 0x01}), -1, 2},
        {bytes_of({0x80, 0xC0, 0x00}), 8192, 3},
        {bytes_of({0xFF, 0xBF, 0x7F}), -8193, 3},
        // The widest eight-byte values, and the first that take nine.
        {repeated(0xFF, 7, {0x3F}), (std::int64_t{1} << 55) - 1, 8},
        {repeated(0x80, 7, {0x40}), -(std::int64_t{1} << 55), 8},
        {repeated(0x80, 7, {0x80, 0x01}), std::int64_t{1} << 56, 9},
        {repeated(0xFF, 7, {0xBF, 0x7F}), -(std::int64_t{1} << 55) - 1, 9},
        // Nine continuation bytes then 0x01: only bit 63, no sign extension.
        {repeated(0x80, 9, {0x01}), INT64_MIN, 10},
        // The tenth byte's bit 6 does not sign-extend either.
        {repeated(0x80, 9, {0x40}), 0, 10},
        {repeated(0xFF, 9, {0x7F}), -1, 10},
    };
    for (const auto& c : cases) {
        byte_cursor_t cursor(c.bytes);
        EXPECT_EQ(read_packed_int("f", cursor), c.value);
        EXPECT_EQ(cursor.offset(), c.used);
        // The same with continuation bytes behind the field, which a read past it would take.
        auto padded = c.bytes;
        // Twelve bytes are more than the ten a field may take, so a reader that misses the end of
        // the field has plenty to run into.
        padded.insert(padded.end(), 12, std::byte{0xFF});
        byte_cursor_t padded_cursor(padded);
        EXPECT_EQ(read_packed_int("f", padded_cursor), c.value);
        EXPECT_EQ(padded_cursor.offset(), c.used);
    }
}

TEST(read_packed_int, rejects_cut_off_and_overlong_fields_with_context)
{
    struct case_t {
        std::vector<std::byte> bytes;
        int code;
    };
    const case_t cases[] = {
        {{}, 2},
        {bytes_of({0x80}), 2},
        {bytes_of({0xFF, 0xFF, 0xFF}), 2},
        {repeated(0x80, 10, {}), 2},        // ten bytes, the tenth continues, frame ends
        {repeated(0x80, 10, {0x00}), 15},   // an eleventh byte is present
        {repeated(0xFF, 10, {0x01}), 15},
    };
    for (const auto& c : cases) {
        byte_cursor_t cursor(c.bytes);
        const auto failure = codec_failure([&] { read_packed_int("proc.record.tag", cursor); });
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->first, c.code);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the field name.
        EXPECT_EQ(failure->second.rfind("proc.record.tag: ", 0), 0u) << failure->second;
    }
}

TEST(read_u64_le, reads_little_endian_and_fails_on_any_missing_byte)
{
    const auto bytes = bytes_of({1, 2, 3, 4, 5, 6, 7, 0x80, 9});
    byte_cursor_t cursor(bytes);
    // The first byte is the lowest and the eighth the highest, so 0x80 ends up in the top bit and
    // the value must stay unsigned. The ninth byte is left for the next read.
    EXPECT_EQ(read_u64_le("x", cursor), 0x8007060504030201ull);
    EXPECT_EQ(cursor.remaining(), 1u);

    // Tries each prefix that is too short, from 0 to 7 bytes. The offset must still be 0
    // afterwards, so a failed read consumes nothing.
    for (std::size_t n = 0; n < 8; ++n) {
        byte_cursor_t cut{std::span<const std::byte>(bytes).first(n)};
        const auto failure = codec_failure([&] { read_u64_le("summary.clock", cut); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->first, 2);
        EXPECT_EQ(cut.offset(), 0u);
    }
    byte_cursor_t four{std::span<const std::byte>(bytes).first(4)};
    EXPECT_EQ(read_u32_le("y", four), 0x04030201u);
}

TEST(read_text, nul_terminated_text_takes_the_rest_when_unterminated)
{
    const auto terminated = bytes_of({'a', 'b', 0, 'c'});
    byte_cursor_t cursor(terminated);
    // The terminator is consumed but not returned: "ab" uses three of the four bytes. The "c" then
    // ends with the input, and reading at the end gives an empty string instead of an exception.
    EXPECT_EQ(read_nul_terminated_string(cursor), "ab");
    EXPECT_EQ(cursor.remaining(), 1u);
    EXPECT_EQ(read_nul_terminated_string(cursor), "c");
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(read_nul_terminated_string(cursor), "");
}

TEST(read_text, summary_string_lengths)
{
    struct case_t {
        std::vector<std::byte> bytes;
        std::optional<std::string> text;  // nothing: codec error 2
        // Compared only for rows that succeed; the failing rows carry 0 as a filler.
        std::size_t used;
    };
    // The length in front is a packed integer, so 0x7F means -1. Zero and negative lengths both
    // give empty text and use just the length byte, while 0x02 uses 1 + 2 = 3 bytes. A length of 3
    // with two bytes left fails.
    const case_t cases[] = {
        {bytes_of({0x00, 'x'}), "", 1},
        {bytes_of({0x7F, 'x'}), "", 1},  // -1
        {bytes_of({0x02, 'h', 'i', 'x'}), "hi", 3},
        {bytes_of({0x03, 'h', 'i'}), std::nullopt, 0},
        {{}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        byte_cursor_t cursor(c.bytes);
        if (c.text) {
            EXPECT_EQ(read_summary_string("summary.uname", cursor), *c.text);
            EXPECT_EQ(cursor.offset(), c.used);
        }
        else {
            const auto failure = codec_failure([&] { read_summary_string("summary.uname", cursor); });
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->first, 2);
        }
    }
}

}
}
