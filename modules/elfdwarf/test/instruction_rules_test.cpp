/*
 * Checks small rules that extraction rests on: the size of T32 instructions and ranges made of
 * whole ones, the spelling and numbering of source paths, and the instruction family that a
 * mapping symbol announces. Most tests run a table of inputs against one function. The interning
 * test instead shares one source table across its calls, so their order decides the numbers.
 */
#include "is_whole_t32_range.hpp"
#include "source_table.hpp"
#include "symbols_extractor.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

using analysis::images::instruction_family_t;

// Stores each halfword low byte first, as little-endian code has it: 0xB580 becomes the bytes 80
// B5.
std::vector<std::byte> halfwords(std::initializer_list<std::uint16_t> values)
{
    std::vector<std::byte> bytes;
    for (const std::uint16_t v : values) {
        bytes.push_back(static_cast<std::byte>(v & 0xFF));
        bytes.push_back(static_cast<std::byte>(v >> 8));
    }
    return bytes;
}

// The top five bits decide: 0b11101, 0b11110 and 0b11111 start a four-byte instruction. 0xE7FF
// begins with 0b11100 and 0xE800 with 0b11101, which makes them the two sides of the limit.
TEST(t32_rules, halfwords_above_0xe7ff_start_four_byte_instructions)
{
    EXPECT_EQ(t32_instruction_size(0xB580), 2u);
    EXPECT_EQ(t32_instruction_size(0xE7FF), 2u);
    EXPECT_EQ(t32_instruction_size(0xE800), 4u);
    EXPECT_EQ(t32_instruction_size(0xF000), 4u);
}

TEST(t32_rules, whole_ranges_end_on_an_instruction_boundary)
{
    // The instructions start at bytes 0, 2, 6 and 8. The one at 2 takes four bytes, and the one at
    // 8 would need two more than the buffer has.
    const std::vector<std::byte> code = halfwords({0xB580, 0xF000, 0xF800, 0x4770, 0xF000});
    struct case_t {
        std::uint64_t offset;
        std::uint64_t length;
        bool whole;
    };
    const case_t cases[] = {
        {0, 8, true},   // 2 + 4 + 2
        {0, 10, false}, // the last halfword starts a 4-byte instruction
        {0, 4, false},  // cuts the 4-byte instruction
        {6, 2, true},
        {0, 0, true},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(is_whole_t32_range(code, 0x1000, c.offset, c.length), c.whole) << c.offset << "+" << c.length;
    }
    // Broken preconditions assert and do not merely answer false: an odd address, an odd length,
    // and an offset of 12 in a buffer of 10 bytes, even with length 0.
    EXPECT_THROW(is_whole_t32_range(code, 0x1001, 0, 2), assertion_failure_t);
    EXPECT_THROW(is_whole_t32_range(code, 0x1000, 0, 3), assertion_failure_t);
    EXPECT_THROW(is_whole_t32_range(code, 0x1000, 12, 0), assertion_failure_t);
}

TEST(source_paths, separators_follow_the_first_separator_of_the_path)
{
    struct case_t {
        const char* path;
        const char* expected;
    };
    // In the second path the first separator is a slash, so both backslashes after it change; in
    // the third it is the backslash behind the drive, so the slashes change.
    const case_t cases[] = {
        {"C:\\src\\a.c", "C:\\src\\a.c"},
        {"/src\\sub\\a.c", "/src/sub/a.c"},
        {"C:\\src/sub/a.c", "C:\\src\\sub\\a.c"},
        {"src/a.c", "src/a.c"},
        {"a.c", "a.c"},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(uniform_separators(c.path), c.expected) << c.path;
    }
}

TEST(source_paths, are_interned_in_first_met_order_and_empty_or_invalid_paths_get_0)
{
    analysis::images::source_table_t table;
    EXPECT_EQ(intern_source_file(table, "/src/a.c"), 1u);
    // The path is stored with uniform separators, so this spelling and /src/b.c on the next line
    // share number 2. Number 0 stands for no file and adds nothing to the table, whose size ends
    // at 2.
    EXPECT_EQ(intern_source_file(table, "/src\\b.c"), 2u);
    EXPECT_EQ(intern_source_file(table, "/src/b.c"), 2u);
    EXPECT_EQ(intern_source_file(table, ""), 0u);
    EXPECT_EQ(intern_source_file(table, "<invalid>"), 0u);
    EXPECT_EQ(intern_source_file(table, "/src/a.c"), 1u);
    EXPECT_EQ(table.size(), 2u);
}

TEST(mapping_symbols, names_give_the_family_of_the_code_that_follows)
{
    struct case_t {
        const char* name;
        std::optional<instruction_family_t> family;
    };
    // A prefix before the dollar sign and a suffix from the dot on do not matter. The letter does:
    // a missing or unknown one gives no family, as does a name without a dollar sign.
    const case_t cases[] = {
        {"$x", instruction_family_t::a64},   {"$x.12", instruction_family_t::a64},
        {"__dl_$x", instruction_family_t::a64}, {"$c", instruction_family_t::a64},
        {"$a", instruction_family_t::a32},   {"$t.1", instruction_family_t::t32},
        {"$d", instruction_family_t::data},  {"$", std::nullopt},
        {"$q", std::nullopt},                {"__dl_$", std::nullopt},
        {"main", std::nullopt},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(mapping_symbol_family(c.name), c.family) << c.name;
    }
}

}
}
