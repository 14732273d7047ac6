/*
 * Runs tables of texts through the integer parsers: the step that strips a sign and finds the
 * base, the 64-bit conversion built for any base, and the 32-bit decimal form. Base 0 asks for the
 * base to be read from the text; a given base is kept, and then a minus sign is refused. Failures
 * arrive as std::system_error in the generic category, so the cases compare std::errc values, and
 * the message starts with the input text.
 */
#include "core/parse_integer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace corvane {
namespace {

// Returns the error that parsing ends in. The category is checked because the number stands for a
// std::errc only in the generic one. If nothing is thrown, the zero value returned matches none of
// the expected errors.
std::errc parse_error(std::string_view text, int base)
{
    try {
        (void)parse_integer(text, base);
    }
    catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), std::generic_category()) << text;
        return static_cast<std::errc>(e.code().value());
    }
    ADD_FAILURE() << "no error for \"" << text << "\" in base " << base;
    return std::errc();
}

TEST(parse_integer_prefix, detects_sign_and_base)
{
    struct case_t {
        std::string_view text;
        int base_in;
        std::string_view digits;
        bool negative;
        int base_out;
    };
    // "0x" has no digit after it, so only the zero is taken as an octal prefix and "x" is left
    // over. A lone "0" stays decimal, or no digit would remain. Only one sign is removed, so "+-1"
    // leaves "-1".
    const case_t cases[] = {
        {"", 0, "", false, 10},
        {"", 16, "", false, 16},
        {"+12", 10, "12", false, 10},
        {"-12", 10, "-12", false, 10},
        {"0x1f", 10, "0x1f", false, 10},
        {"-0x10", 0, "10", true, 16},
        {"+0B11", 0, "11", false, 2},
        {"017", 0, "17", false, 8},
        {"07", 0, "7", false, 8},
        {"0x", 0, "x", false, 8},
        {"0", 0, "0", false, 10},
        {"-", 0, "", true, 10},
        {"42", 0, "42", false, 10},
        {"+-1", 0, "-1", false, 10},
    };
    for (const auto& c : cases) {
        // The call writes the detected base back into its argument, so each case needs a variable
        // of its own.
        int base = c.base_in;
        const auto prefix = parse_integer_prefix(c.text, base);
        EXPECT_EQ(prefix.digits, c.digits) << c.text;
        EXPECT_EQ(prefix.negative, c.negative) << c.text;
        EXPECT_EQ(base, c.base_out) << c.text;
    }
}

TEST(parse_integer, converts_whole_texts)
{
    struct case_t {
        std::string_view text;
        int base;
        std::uint64_t expected;
    };
    // Negative texts wrap modulo 2^64, so "-0x10" gives 2^64 - 16. A leading zero means octal only
    // in base 0: "017" is 8 + 7 = 15, while "0123" in base 10 is 123.
    const case_t cases[] = {
        {"0x1F", 0, 31},
        {"0X1f", 0, 31},
        {"0b101", 0, 5},
        {"017", 0, 15},
        {"07", 0, 7},
        {"0", 0, 0},
        {"-0x10", 0, static_cast<std::uint64_t>(-16)},
        {"+42", 0, 42},
        {"-1", 0, UINT64_MAX},
        {"18446744073709551615", 0, UINT64_MAX},
        {"fedcba9876543210", 16, 0xfedcba9876543210u},
        {"+ff", 16, 255},
        {"123", 10, 123},
        {"0123", 10, 123},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_integer(c.text, c.base), c.expected) << c.text << " base " << c.base;
    }
}

TEST(parse_integer, rejects_malformed_and_oversized_texts)
{
    struct case_t {
        std::string_view text;
        int base;
        std::errc expected;
    };
    // "09" is taken as octal by its leading zero, and 9 is no octal digit. A sign must stand
    // before the prefix, so "0x-5" fails. The last two texts are both 2^64, one above the largest
    // result.
    const case_t cases[] = {
        {"0x", 0, std::errc::invalid_argument},
        {"09", 0, std::errc::invalid_argument},
        {"", 0, std::errc::invalid_argument},
        {"", 10, std::errc::invalid_argument},
        {"-ff", 16, std::errc::invalid_argument},
        {"-5", 10, std::errc::invalid_argument},
        {"0x-5", 0, std::errc::invalid_argument},
        {"12abc", 10, std::errc::invalid_argument},
        {" 1", 0, std::errc::invalid_argument},
        {"1 ", 0, std::errc::invalid_argument},
        {"18446744073709551616", 0, std::errc::result_out_of_range},
        {"0x10000000000000000", 0, std::errc::result_out_of_range},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error(c.text, c.base), c.expected) << c.text << " base " << c.base;
    }
}

TEST(parse_integer, message_is_the_input_and_the_error_text)
{
    try {
        (void)parse_integer("12abc", 10);
        FAIL() << "no error";
    }
    catch (const std::system_error& e) {
        // Takes the reason from the library, since its wording differs between platforms.
        const std::string expected = "12abc: " + std::make_error_code(std::errc::invalid_argument).message();
        EXPECT_EQ(std::string(e.what()), expected);
    }
    try {
        (void)parse_integer("-0x10000000000000000", 0);
        FAIL() << "no error";
    }
    catch (const std::system_error& e) {
        // The message shows the whole input with its sign and prefix, not just the digits left
        // after stripping.
        EXPECT_EQ(std::string(e.what()).rfind("-0x10000000000000000: ", 0), 0u) << e.what();
    }
}

TEST(parse_unsigned, accepts_only_plain_decimal_32_bit_texts)
{
    EXPECT_EQ(parse_unsigned("+7"), 7u);
    EXPECT_EQ(parse_unsigned("4294967295"), UINT32_MAX);
    EXPECT_EQ(parse_unsigned("007"), 7u);

    struct case_t {
        std::string_view text;
        std::errc expected;
    };
    // 4294967296 is one above UINT32_MAX. A single plus is accepted but needs a digit after it,
    // and "0x7" stops at the x because the base is fixed at ten.
    const case_t cases[] = {
        {"4294967296", std::errc::result_out_of_range},
        {" 7", std::errc::invalid_argument},
        {"7 ", std::errc::invalid_argument},
        {"", std::errc::invalid_argument},
        {"+", std::errc::invalid_argument},
        {"++7", std::errc::invalid_argument},
        {"-7", std::errc::invalid_argument},
        {"0x7", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        try {
            (void)parse_unsigned(c.text);
            ADD_FAILURE() << "no error for \"" << c.text << "\"";
        }
        catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(c.expected)) << c.text;
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.text) + ": ", 0), 0u) << e.what();
        }
    }
}

}
}
