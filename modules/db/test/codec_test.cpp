/*
 * Checks the codec against exact bytes, by round trips, and on output that is too small or input
 * that is damaged. encode and decode run one value through a small buffer, and failure_of turns a
 * failed assertion into its message so that tests can compare it.
 */
#include "db/codec/codec.hpp"
#include "db/codec/packed_word.hpp"

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"
#include "core/processor_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane::db::codec {
namespace {

// write returns the unused rest of the buffer, so the encoded length is 64 minus its size. A value
// needing more than 64 bytes does not fit this helper.
template <typename T>
std::vector<std::uint8_t> encode(const T& value)
{
    std::array<std::byte, 64> buffer{};
    const auto rest = write(output_span_t(buffer), value);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < buffer.size() - rest.size(); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
    }
    return bytes;
}

template <typename T>
T decode(const std::vector<std::uint8_t>& bytes)
{
    const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
    input_span_t in(data, bytes.size());
    T value = read<T>(in);
    // Bytes left over mean that the reader and the writer disagree about the length, even if the
    // value is right.
    EXPECT_TRUE(in.empty());
    return value;
}

// Only assertion failures are caught; another exception escapes and fails the test. The fallback
// text keeps a missing failure from matching an expected message.
std::string failure_of(const std::function<void()>& f)
{
    try {
        f();
    }
    catch (const assertion_failure_t& e) {
        return e.what();
    }
    return "no failure";
}

TEST(codec, encodes_each_value_kind_as_specified)
{
    using bytes_t = std::vector<std::uint8_t>;
    // Packed integers hold seven bits per byte, lowest first; the top bit says that more follow,
    // and bit 6 of the last byte is the sign. 64 alone would be 0x40, which reads as -64, so a
    // zero byte has to follow.
    EXPECT_EQ(encode(std::uint32_t{64}), (bytes_t{0xC0, 0x00}));
    EXPECT_EQ(encode(std::int64_t{-1}), (bytes_t{0x7F}));
    EXPECT_EQ(encode(std::uint64_t{~0ull}), (bytes_t{0x7F}));
    // Single-byte integers are stored as they are; packed, this value would take two bytes.
    EXPECT_EQ(encode(std::uint8_t{0xC0}), (bytes_t{0xC0}));
    // Sixteen ones split into 7, 7 and 2 bits: 0xFF, 0xFF, 0x03.
    EXPECT_EQ(encode(std::uint16_t{0xFFFF}), (bytes_t{0xFF, 0xFF, 0x03}));
    EXPECT_EQ(encode(std::int32_t{-64}), (bytes_t{0x40}));
    EXPECT_EQ(encode(std::string_view("ab")), (bytes_t{0x02, 'a', 'b'}));
    EXPECT_EQ(encode("ab"), (bytes_t{0x02, 'a', 'b'}));
    EXPECT_EQ(encode(std::vector<std::uint32_t>{1, 200}), (bytes_t{0x02, 0x01, 0xC8, 0x01}));
    // The elements follow the count in key order, not in the order of the initializer.
    EXPECT_EQ(encode(std::map<std::uint8_t, std::uint16_t>{{3, 64}, {1, 2}}), (bytes_t{0x02, 0x01, 0x02, 0x03, 0xC0, 0x00}));
}

TEST(codec, packed_writers_convert_to_the_width_they_name)
{
    using bytes_t = std::vector<std::uint8_t>;
    const auto packed = [](auto write_packed, auto value) {
        std::array<std::byte, 16> buffer{};
        const auto rest = write_packed(output_span_t(buffer), value);
        bytes_t bytes;
        for (std::size_t i = 0; i < buffer.size() - rest.size(); ++i) {
            bytes.push_back(static_cast<std::uint8_t>(buffer[i]));
        }
        return bytes;
    };
    // A signed 32-bit argument is zero-extended, never sign-extended to one byte.
    EXPECT_EQ(packed(write_packed_u32, std::int32_t{-1}), (bytes_t{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(packed(write_packed_u32, std::uint32_t{200}), (bytes_t{0xC8, 0x01}));
    // All ones in 64 bits is -1: one byte.
    EXPECT_EQ(packed(write_packed_u64, ~std::uint64_t{0}), (bytes_t{0x7F}));
    // The top bit alone is the lowest signed value: nine groups of seven zeros cover bits 0 to 62,
    // and the last byte carries bit 63 and the sign.
    EXPECT_EQ(packed(write_packed_u64, std::uint64_t{1} << 63),
              (bytes_t{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}));
    std::array<std::byte, 4> small{};
    // This value needs five bytes and the buffer has four.
    EXPECT_EQ(failure_of([&] { (void)write_packed_u32(output_span_t(small), 0xFFFFFFFFu); }), "unexpected short write");
}

TEST(codec, put_packed_word_writes_the_packed_integer_at_every_length)
{
    // Each length's lowest and highest values on both sides of zero, against the byte loop; the
    // BMI2 packer too where the processor has it.
    std::vector<std::int64_t> values = {0, INT64_MIN, INT64_MAX};
    // The encoded length changes at 2^6, 2^13 and so on up to 2^62: 63 and -64 take one byte, 64
    // and -65 take two. Stopping below 63 keeps the shift within the signed range.
    for (unsigned bits = 6; bits < 63; bits += 7) {
        const std::int64_t edge = std::int64_t{1} << bits;
        for (const std::int64_t v : {edge - 1, edge, -edge, -edge - 1, edge + 0x55, -edge + 0x2a}) {
            values.push_back(v);
        }
    }
    for (const std::int64_t value : values) {
        std::array<std::byte, corvane::codec::max_packed_int_size> expected{};
        const std::size_t length = corvane::codec::pack_int(expected.data(), expected.size(), value);
        std::array<std::byte, packed_word_room> written{};
        const std::byte* const end = put_packed_word(written.data(), value);
        ASSERT_EQ(static_cast<std::size_t>(end - written.data()), length) << value;
        // Only the bytes up to the returned end are compared; what lies behind them in the buffer
        // is not part of the result.
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length), written.begin()))
            << value;
#if defined(__x86_64__) && defined(__GNUC__)
        // The check at run time is needed besides the one at compile time: an x86-64 processor
        // without BMI2 could not execute these instructions.
        if (corvane::processor_has_bmi2()) {
            std::array<std::byte, packed_word_room> spread{};
            const std::byte* const spread_end = put_packed_word_bmi2(spread.data(), value);
            ASSERT_EQ(static_cast<std::size_t>(spread_end - spread.data()), length) << value;
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length), spread.begin()))
                << value;
        }
#endif
    }
}

TEST(codec, reads_back_what_it_writes)
{
    EXPECT_EQ(decode<std::uint32_t>(encode(std::uint32_t{0xFFFFFFFF})), 0xFFFFFFFFu);
    EXPECT_EQ(decode<std::int64_t>(encode(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(decode<std::uint64_t>(encode(UINT64_MAX)), UINT64_MAX);
    EXPECT_EQ(decode<std::int16_t>(encode(std::int16_t{-300})), -300);
    EXPECT_EQ(decode<std::string>(encode(std::string_view("hello"))), "hello");
    EXPECT_EQ(decode<bool>(encode(true)), true);
    const std::vector<std::pair<std::uint64_t, std::int64_t>> pairs{{1, -2}, {1ull << 40, 5}};
    // The extra parentheses keep the commas of the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((decode<std::vector<std::pair<std::uint64_t, std::int64_t>>>(encode(pairs))), pairs);
    const std::map<std::uint8_t, std::uint16_t> map{{0, 1}, {7, 65535}};
    EXPECT_EQ((decode<std::map<std::uint8_t, std::uint16_t>>(encode(map))), map);
}

TEST(codec, a_write_that_does_not_fit_fails)
{
    std::array<std::byte, 2> buffer{};
    const output_span_t out(buffer);
    EXPECT_EQ(failure_of([&] { (void)write(out.first(0), std::uint8_t{1}); }), "unexpected short write");
    EXPECT_EQ(failure_of([&] { (void)write(out.first(1), std::uint32_t{64}); }), "unexpected short write");
    // Even a size of 0 takes one byte.
    EXPECT_EQ(failure_of([&] { (void)write_size(out.first(0), 0); }), "unexpected short write");
    // Two characters and their size need three bytes; the single character below fills the two
    // exactly and leaves an empty rest.
    EXPECT_EQ(failure_of([&] { (void)write(out, std::string_view("ab")); }), "unexpected short write");
    EXPECT_EQ(write(out, std::string_view("a")).size(), 0u);
}

TEST(codec, corrupt_input_fails_without_allocating_from_its_counts)
{
    struct case_t {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // In the long case, eight 0x80 bytes leave bits 0 to 55 clear, the 0x40 within 0xC0 sets bit
    // 62, and the closing 0x00 keeps the number positive.
    const std::vector<case_t> string_cases{
        {{}, "failed to unpack value; chunk too short"},
        {{0x05, 'a'}, "size <= in.size()"},
        // A size of 2^62 must not be taken at its word.
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0, 0x00}, "size <= in.size()"},
    };
    for (const auto& c : string_cases) {
        EXPECT_EQ(failure_of([&] { (void)decode<std::string>(c.bytes); }), c.message);
    }
    // A count of 2^62 elements with three bytes behind it.
    const std::vector<std::uint8_t> huge_count{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xC0, 0x00, 1, 2, 3};
    // The three bytes are read as elements 1, 2 and 3, and the fourth read finds no input.
    // Reserving memory for the claimed count would fail differently, before that message.
    EXPECT_EQ(failure_of([&] { (void)decode<std::vector<std::uint64_t>>(huge_count); }),
              "failed to unpack value; chunk too short");
    EXPECT_EQ(failure_of([&] { (void)decode<std::vector<std::uint8_t>>({0x02, 0x01}); }), "!in.empty()");
    // Two entries are announced, 1 to 2 and 1 to 3; the repeated key is refused instead of
    // replacing the first value.
    EXPECT_EQ(failure_of([&] { (void)decode<std::map<std::uint8_t, std::uint16_t>>({0x02, 0x01, 0x02, 0x01, 0x03}); }),
              "inserted");
}

}
}
