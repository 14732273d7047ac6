#include "core/parse_marker_integer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {
namespace {

TEST(parse_marker_integer, reads_whole_fields_and_gives_no_value_for_anything_else)
{
    struct case_t {
        std::string_view text;
        int base;
        std::optional<std::uint32_t> value;
    };
    const case_t cases[] = {
        {"7", 10, 7u},
        {"+7", 10, 7u},
        {"4294967295", 10, 4294967295u},
        // A given base takes no minus sign, and the digits must fill the field.
        {"-7", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"+", 10, std::nullopt},
        {"7 ", 10, std::nullopt},
        {"4294967296", 10, std::nullopt},
        {"ff", 16, 255u},
        // Base 0 reads the prefix once the sign is off.
        {"0x1F", 0, 31u},
        {"0b101", 0, 5u},
        {"017", 0, 15u},
        {"08", 0, std::nullopt},
        {"0", 0, 0u},
        {"12", 0, 12u},
        {"-1", 0, 0xffffffffu},
        {"-0x10", 0, 0xfffffff0u},
        {"+0x10", 0, 16u},
        // Too short for a hexadecimal prefix: an octal "x".
        {"0x", 0, std::nullopt},
        {"-", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(parse_marker_integer(c.text, c.base), c.value) << "\"" << c.text << "\" base " << c.base;
    }
}

}
}
