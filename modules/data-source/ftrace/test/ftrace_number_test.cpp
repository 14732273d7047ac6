/*
 * Tests the parsers that turn ftrace argument text into integers. parse_ftrace_u32 and
 * parse_ftrace_i64 run over one shared table, since they take the same notation and differ in
 * range, and the digits argument selects the kernel's notation or octal. parse_ftrace_decimal has
 * its own table because it takes decimals only and treats large unsigned values differently.
 */
#include "data-source/ftrace/ftrace_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

TEST(ftrace_number, reads_argument_numbers_with_their_base_and_sign)
{
    // Written through numeric_limits because -9223372036854775808 negates a literal that is itself
    // too large for std::int64_t.
    constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    struct case_t {
        std::string_view text;
        std::optional<std::uint32_t> u32;
        std::optional<std::int64_t> i64;
        // Rows that leave this out are read with the kernel's digits, where a leading zero does
        // not mean octal.
        ftrace_digits_t digits = ftrace_digits_t::kernel;
    };
    constexpr auto octal = ftrace_digits_t::octal;
    // A negative number that fits 32 bits wraps in the unsigned reading: -10 becomes 2^32 - 10 =
    // 0xFFFFFFF6. In the octal rows 0755 is 7*64 + 5*8 + 5 = 493, and twenty-one sevens fill 63
    // bits, the largest signed value, so the next number up is refused.
    const std::vector<case_t> cases{
        {"16", 16, 16},
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"0b101", 5, 5},
        // The kernel pads with zeros (%03d): still decimal.
        {"007", 7, 7},
        {"010", 10, 10},
        {"008", 8, 8},
        {"009", 9, 9},
        {"017", 17, 17},
        {"-010", 0xFFFFFFF6u, -10},
        {"0", 0, 0},
        {"00", 0, 0},
        {"+7", 7, 7},
        {"-1", 0xFFFFFFFFu, -1},
        {"4294967295", 0xFFFFFFFFu, 4294967295},
        // Beyond 32 bits only the wide reading holds it, and that one only within the signed
        // range: the negative side reaches one further.
        {"4294967296", std::nullopt, 4294967296},
        {"9223372036854775807", std::nullopt, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, std::nullopt},
        {"0x7fffffffffffffff", std::nullopt, std::numeric_limits<std::int64_t>::max()},
        {"0x8000000000000000", std::nullopt, std::nullopt},
        {"0xffffffffffffffff", std::nullopt, std::nullopt},
        {"-9223372036854775808", std::nullopt, smallest},
        {"-0x8000000000000000", std::nullopt, smallest},
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        // The whole text must be the number.
        {"16abc", std::nullopt, std::nullopt},
        {" 16", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"0x-1", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        // A field its format prints in octal, with or without its zero.
        {"010", 8, 8, octal},
        {"10", 8, 8, octal},
        {"0755", 493, 493, octal},
        {"-1", 0xFFFFFFFFu, -1, octal},
        {"777777777777777777777", std::nullopt, std::numeric_limits<std::int64_t>::max(), octal},
        {"1000000000000000000000", std::nullopt, std::nullopt, octal},
        {"8", std::nullopt, std::nullopt, octal},
        {"0x10", std::nullopt, std::nullopt, octal},
        {"", std::nullopt, std::nullopt, octal},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.digits == octal ? " (octal)" : ""));
        EXPECT_EQ(parse_ftrace_u32(c.text, c.digits), c.u32);
        EXPECT_EQ(parse_ftrace_i64(c.text, c.digits), c.i64);
    }
}

// Unlike parse_ftrace_i64, which refuses 18446744073709551615, this parser falls back to the
// unsigned range and returns the same 64 bits as signed, here -1. One more no longer fits 64 bits
// and gives nullopt.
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
