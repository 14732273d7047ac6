/*
 * Checks that a kallsyms tracker collects symbols only once it has a parser, and that the symbols
 * of successive parse calls are appended in arrival order. The tracker's entries are copied into
 * owning values first, so whole lists can be compared with expectations by value.
 */
#include "zqcformat/pass_one/kallsyms_tracker.hpp"

#include "analysis/db/kernel_symbol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

/// The tracker's symbols with their texts copied out, to compare with lists of expectations.
std::vector<analysis::db::kernel_symbol_t> symbols_of(const kallsyms_tracker_t& tracker)
{
    std::vector<analysis::db::kernel_symbol_t> symbols;
    for (const analysis::db::kernel_symbol_entry_t& entry : tracker.symbols()) {
        symbols.push_back({std::string(entry.module()), std::string(entry.name()), entry.address, entry.type});
    }
    return symbols;
}

TEST(kallsyms_tracker, ignores_every_line_until_the_parser_is_set)
{
    kallsyms_tracker_t tracker;
    tracker.parse("ffff800010000000 T _text\n");
    EXPECT_TRUE(tracker.symbols().empty());

    tracker.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    tracker.parse("ffff800010000000 T _text\nffff800008a00000 t mod_init\t[my_mod]\n");
    // This text has no final newline and repeats a known symbol. It still adds a third entry, so a
    // line needs no newline to count and duplicates are kept.
    tracker.parse("ffff800010000000 T _text");
    const std::vector<analysis::db::kernel_symbol_t> symbols = symbols_of(tracker);
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[1], (analysis::db::kernel_symbol_t {"my_mod", "mod_init", 0xffff800008a00000, 't'}));
    EXPECT_EQ(symbols[2], symbols[0]);
    // Three symbols give two ranges: the repeated _text adds none.
    EXPECT_EQ(tracker.modules().ranges().size(), 2u);
}

TEST(kallsyms_tracker, keeps_every_symbol_of_many_texts_in_arrival_order)
{
    kallsyms_tracker_t tracker;
    tracker.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    // Texts of one line, of many, and of lines that are no symbol, so the room taken ahead
    // differs from what is kept.
    std::vector<analysis::db::kernel_symbol_t> expected;
    for (int text = 0; text < 40; ++text) {
        std::string lines;
        // Text 0 has one symbol line and text 39 has 274. The largest offset, 273 * 0x10 = 0x1110,
        // stays below the 0x10000 between texts, so no address occurs twice.
        for (int line = 0; line <= text * 7; ++line) {
            const auto address = static_cast<std::uint64_t>(0xffff000000000000ull + text * 0x10000 + line * 0x10);
            // Sixteen digits and the terminating null.
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(address));
            const std::string name = "symbol_" + std::to_string(text) + "_" + std::to_string(line);
            lines += std::string(hex) + " t " + name + "\n";
            expected.push_back({"", name, address, 't'});
            if (line % 3 == 0) {
                lines += "not a symbol line\n";
            }
        }
        tracker.parse(lines);
    }
    EXPECT_EQ(symbols_of(tracker), expected);
}

}
}
