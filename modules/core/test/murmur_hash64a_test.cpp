#include "core/murmur_hash64a.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {
namespace {

constexpr std::uint64_t seed = 0xc70f6907;

TEST(murmur_hash64a, gives_the_reference_values_for_empty_short_and_multi_word_texts)
{
    struct case_t {
        std::string_view text;
        std::uint64_t hash;
    };
    const case_t cases[] = {
        {"", 0x553e93901e462a6eull},
        {"a", 0x454ddee488c1ed6bull},
        {"draw", 0xb39b0bacd8389e04ull},
        {"inflate", 0xf5c36093796f04f3ull},
        // One whole word and a tail of four bytes.
        {"inflate|view", 0x288eb6016c69e0afull},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(murmur_hash64a(c.text, seed), c.hash) << c.text;
    }
}

TEST(murmur_hash64a, reads_bytes_above_0x7f_as_unsigned)
{
    // A signed-char slip would change the tail word of every text with such a byte.
    const std::string high = "\xff\x80";
    EXPECT_NE(murmur_hash64a(high, seed), murmur_hash64a(std::string_view("\x7f\x80"), seed));
#if defined(__GLIBCXX__)
    if constexpr (sizeof(std::size_t) == 8) {
        EXPECT_EQ(murmur_hash64a(high, seed), std::hash<std::string_view>{}(high));
    }
#endif
}

#if defined(__GLIBCXX__)
// The GNU library's string hash is the same function with this seed on 64-bit hosts: an
// implementation written independently of this one.
TEST(murmur_hash64a, agrees_with_the_gnu_string_hash_for_every_length_up_to_three_words)
{
    if constexpr (sizeof(std::size_t) != 8) {
        GTEST_SKIP() << "the GNU string hash is 32-bit here";
    }
    std::string text;
    for (int length = 0; length <= 24; ++length) {
        EXPECT_EQ(murmur_hash64a(text, seed), std::hash<std::string>{}(text)) << length;
        text.push_back(static_cast<char>('A' + length * 7 % 61));
    }
}
#endif

}
}
