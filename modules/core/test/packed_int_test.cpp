/*
 * Checks a variable-length coding of signed integers, seven payload bits per byte with the lowest
 * group first, against hand-worked bytes and against LLVM's LEB128 functions. Values are packed
 * through a small helper and unpacked again, comparing both the value and the number of bytes
 * used. Further tests cover lack of room, malformed input, narrow result types and a decoder that
 * takes eight bytes as one word. The random generators have fixed seeds, so a failing value turns
 * up again on the next run.
 */
#include "core/packed_int.hpp"

#include <gtest/gtest.h>
#include <llvm/Support/LEB128.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

namespace corvane::codec {
namespace {

std::vector<std::byte> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

std::vector<std::byte> encode(std::int64_t value)
{
    // Ten bytes hold any 64-bit value: nine groups of seven give only 63 bits. If pack_int
    // reported no room, the result would be an empty vector.
    std::array<std::byte, 10> buffer{};
    const std::size_t n = pack_int(buffer.data(), buffer.size(), value);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(packed_int, encodes_known_values)
{
    struct case_t {
        std::int64_t value;
        std::vector<std::byte> bytes;
    };
    // Bit 6 of the last byte is the sign. So 63 fits in 0x3F, but 64 in one byte would be 0x40,
    // which means -64; it needs a second byte of zeros, giving 0xC0 0x00. In the same way -65
    // needs 0xBF 0x7F.
    const case_t cases[] = {
        {0, bytes_of({0x00})},
        {-1, bytes_of({0x7F})},
        {63, bytes_of({0x3F})},
        {64, bytes_of({0xC0, 0x00})},
        {-64, bytes_of({0x40})},
        {-65, bytes_of({0xBF, 0x7F})},
        {127, bytes_of({0xFF, 0x00})},
        {128, bytes_of({0x80, 0x01})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.value), c.bytes) << c.value;
        const auto [value, used] = unpack_int(std::span<const std::byte>(c.bytes));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(used, c.bytes.size());
    }
}

TEST(packed_int, agrees_with_llvm_leb128_on_random_and_boundary_values)
{
    std::vector<std::int64_t> values = {std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(), 0, -1, 1};
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t v = std::uint64_t{1} << bit;
        // Takes both sides of each power of two and of its negative, for bit 6 the values 64, 63,
        // -64 and -63. The arithmetic is unsigned because negating 2^63 would overflow the signed
        // type.
        for (const std::uint64_t u : {v, v - 1, 0 - v, 0 - v + 1}) {
            values.push_back(static_cast<std::int64_t>(u));
        }
    }
    std::mt19937_64 random(42);
    for (int i = 0; i < 2000; ++i) {
        // The arithmetic shift by 0 to 63 keeps the sign and spreads the values over all lengths.
        // Unshifted numbers would nearly always take nine or ten bytes.
        values.push_back(static_cast<std::int64_t>(random()) >> (random() % 64));
    }
    for (const std::int64_t v : values) {
        // encodeSLEB128 gets no buffer size, so the array must be large enough by itself; ten
        // bytes is the longest result.
        std::array<std::uint8_t, 16> oracle{};
        const unsigned oracle_size = llvm::encodeSLEB128(v, oracle.data());
        const auto ours = encode(v);
        ASSERT_EQ(ours.size(), oracle_size) << v;
        for (unsigned i = 0; i < oracle_size; ++i) {
            ASSERT_EQ(static_cast<std::uint8_t>(ours[i]), oracle[i]) << v;
        }
        const auto [decoded, used] = unpack_int(std::span<const std::byte>(ours));
        ASSERT_EQ(decoded, v);
        ASSERT_EQ(used, ours.size());
    }
}

TEST(packed_int, decodes_the_same_when_more_bytes_follow)
{
    // Decoding stops at the value's last byte, whatever comes after it; trailing continuation
    // bytes would show a read past it.
    struct case_t {
        std::vector<std::byte> bytes;
        std::int64_t value;
    };
    // The first two cases are longer than needed, yet they decode and count both bytes as used. In
    // the ten-byte cases nine bytes fill bits 0 to 62 with ones, and the tenth decides bit 63:
    // 0x00 gives the maximum, 0x7F gives -1.
    std::vector<case_t> cases{
        {bytes_of({0x80, 0x00}), 0},
        {bytes_of({0xFF, 0x7F}), -1},
        {bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}), std::numeric_limits<std::int64_t>::max()},
        {bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1},
    };
    std::mt19937_64 random(7);
    for (int i = 0; i < 500; ++i) {
        const auto v = static_cast<std::int64_t>(random()) >> (random() % 64);
        cases.push_back({encode(v), v});
    }
    for (const auto& c : cases) {
        auto padded = c.bytes;
        // Even a one-byte value now sits in a span of 13 bytes, more than the longest coding
        // takes, while the other tests pass spans of the exact length.
        padded.insert(padded.end(), 12, std::byte{0xFF});
        const auto [value, used] = unpack_int(std::span<const std::byte>(padded));
        ASSERT_EQ(value, c.value);
        ASSERT_EQ(used, c.bytes.size()) << c.value;
    }
}

TEST(packed_int, reports_lack_of_room_with_zero)
{
    std::array<std::byte, 1> one{};
    EXPECT_EQ(pack_int(one.data(), 1, 0), 1u);
    EXPECT_EQ(one[0], std::byte{0x00});
    EXPECT_EQ(pack_int(one.data(), 0, 0), 0u);
    // A result of zero does not mean an untouched buffer: 128 needs two bytes, and the first is
    // already stored when the room runs out.
    EXPECT_EQ(pack_int(one.data(), 1, 128), 0u);
    EXPECT_EQ(one[0], std::byte{0x80});
    EXPECT_EQ(encode(std::numeric_limits<std::int64_t>::min()).size(), 10u);
}

TEST(packed_int, pair_needs_room_for_both)
{
    std::array<std::byte, 4> buffer{};
    // 1 takes one byte and 128 takes two, so three of the four bytes are used. With room for two
    // below, either order fails: the second value is cut short or finds no room at all.
    EXPECT_EQ(pack_int_pair(buffer.data(), 4, {1, 128}), 3u);
    EXPECT_EQ(buffer[0], std::byte{0x01});
    EXPECT_EQ(buffer[1], std::byte{0x80});
    EXPECT_EQ(buffer[2], std::byte{0x01});
    EXPECT_EQ(pack_int_pair(buffer.data(), 2, {1, 128}), 0u);
    EXPECT_EQ(pack_int_pair(buffer.data(), 2, {128, 1}), 0u);
    EXPECT_EQ(pack_int_pair(buffer.data(), 1, {1, 1}), 0u);
}

TEST(packed_int, rejects_malformed_encodings)
{
    struct case_t {
        std::vector<std::byte> bytes;
        const char* message;
    };
    // Ten continuation bytes may still be an input that ended early, so they count as too short.
    // An eleventh byte shows that the value itself runs past ten bytes, which is the other error.
    auto ten_ff = bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    auto eleven = ten_ff;
    eleven.push_back(std::byte{0x00});
    const case_t cases[] = {
        {{}, "failed to unpack value; chunk too short"},
        {bytes_of({0x80}), "failed to unpack value; chunk too short"},
        {ten_ff, "failed to unpack value; chunk too short"},
        {eleven, "failed to unpack value; invalid encoding"},
    };
    for (const auto& c : cases) {
        try {
            (void)unpack_int(std::span<const std::byte>(c.bytes));
            ADD_FAILURE() << "no throw for " << c.bytes.size() << " bytes";
        }
        catch (const assertion_failure_t& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(packed_int, sign_fill_reaches_bit_63_and_narrow_types_keep_low_bits)
{
    // Nine bytes carry 63 bits, so bit 63 can come only from extending the sign. Without that the
    // result would be the largest positive value instead of -1.
    const auto nine = bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_EQ(unpack_int(std::span<const std::byte>(nine)).first, -1);

    // Narrow types drop the high bits without an error: 70000 - 65536 = 4464.
    const auto big = encode(70000);
    EXPECT_EQ(unpack_int<std::uint16_t>(std::span<const std::byte>(big)).first, 4464);
    const auto minus_one = encode(-1);
    EXPECT_EQ(unpack_int<std::uint16_t>(std::span<const std::byte>(minus_one)).first, 0xFFFF);
    const auto wide = encode(std::int64_t{0x1234567890});
    EXPECT_EQ(unpack_int<std::uint32_t>(std::span<const std::byte>(wide)).first, 0x34567890u);
}

TEST(packed_int, eight_byte_word_decode_agrees_with_llvm_uleb128)
{
    // The value's groups are squeezed from one load: every length from one to eight bytes, with
    // continuation-looking bytes after the value that must not leak into it.
    std::mt19937_64 random(11);
    for (int i = 0; i < 4000; ++i) {
        // A shift of 8 to 63 leaves at most 56 bits, which is eight groups of seven, the most that
        // one word can hold.
        const std::uint64_t v = random() >> (8 + random() % 56);
        std::array<std::uint8_t, 16> bytes{};
        const unsigned size = llvm::encodeULEB128(v, bytes.data());
        ASSERT_LE(size, 8u);
        for (unsigned k = size; k < 8; ++k) {
            bytes[k] = static_cast<std::uint8_t>(random() | 0x80);
        }
        std::uint64_t word = 0;
        for (unsigned k = 0; k < 8; ++k) {
            // Puts the first encoded byte in the lowest eight bits whatever the byte order of the
            // host.
            word |= std::uint64_t{bytes[k]} << (8 * k);
        }
        unsigned length = 0;
        std::uint64_t value = 0;
        ASSERT_TRUE(unpack_word_from_eight(word, length, value)) << v;
        EXPECT_EQ(length, size) << v;
        EXPECT_EQ(value, v) << v;
    }
    unsigned length = 0;
    std::uint64_t value = 0;
    // Every byte has its top bit set, so no value ends within the word. In the next word the last
    // byte, 0x7F, ends it, and eight groups of seven ones give 2^56 - 1.
    EXPECT_FALSE(unpack_word_from_eight(0x8080808080808080ull, length, value));
    ASSERT_TRUE(unpack_word_from_eight(0x7FFFFFFFFFFFFFFFull, length, value));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(value, (std::uint64_t{1} << 56) - 1);
}

}
}
