#include "data-source/ftrace/ftrace_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

TEST(ftrace_number, reads_argument_numbers_with_their_base_and_sign)
{
    struct case_t {
        std::string_view text;
        std::optional<std::uint32_t> u32;
        std::optional<std::int64_t> i64;
    };
    const std::vector<case_t> cases{
        {"16", 16, 16},
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"0b101", 5, 5},
        {"017", 15, 15},
        {"0", 0, 0},
        {"+7", 7, 7},
        {"-1", 0xFFFFFFFFu, -1},
        {"4294967295", 0xFFFFFFFFu, 4294967295},
        // Beyond 32 bits only the wide reading holds it.
        {"4294967296", std::nullopt, 4294967296},
        {"0xffffffffffffffff", std::nullopt, -1},
        {"18446744073709551616", std::nullopt, std::nullopt},
        // The whole text must be the number.
        {"16abc", std::nullopt, std::nullopt},
        {" 16", std::nullopt, std::nullopt},
        {"08", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ftrace_u32(c.text), c.u32);
        EXPECT_EQ(parse_ftrace_i64(c.text), c.i64);
    }
}

TEST(ftrace_number, reads_captured_values_as_signed_then_unsigned_decimals)
{
    struct case_t {
        std::string_view text;
        std::optional<std::int64_t> value;
    };
    const std::vector<case_t> cases{
        {"42", 42},
        {"-42", -42},
        {"+42", 42},
        {"9223372036854775807", 9223372036854775807},
        // Unsigned values above the signed range keep their bits.
        {"18446744073709551615", -1},
        {"+18446744073709551615", -1},
        {"18446744073709551616", std::nullopt},
        {"0x10", std::nullopt},
        {"-+1", std::nullopt},
        {"12 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ftrace_decimal(c.text), c.value);
    }
}

}
}
