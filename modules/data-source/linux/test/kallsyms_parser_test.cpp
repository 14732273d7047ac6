/*
 * Checks the kallsyms parser from text to recorded symbols. A helper parses with the built-in line
 * pattern, which takes the hand-written matcher, and a sink collects what it is given. A table
 * fixes chosen lines, and random lines are compared with the real regular expression, so matcher
 * and pattern have to change together. The last tests cover a parser without an expression and an
 * address that does not fit.
 */
#include "data-source/linux/kallsyms_parser.hpp"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::ds::lnx {
namespace {

// Owns its strings, because the views handed to the sink point into the parsed text and would
// dangle once that is gone.
struct symbol_t {
    std::string module;
    std::string name;
    std::uint64_t address = 0;
    char type = 0;

    friend bool operator==(const symbol_t&, const symbol_t&) = default;
};

struct recording_sink_t final : kallsyms_sink_t {
    std::vector<symbol_t> symbols;
    void on_symbol(const kallsyms_line_t& line) override
    {
        symbols.push_back({std::string(line.module), std::string(line.name), line.address, line.type});
    }
};

std::vector<symbol_t> parse(std::string_view text)
{
    recording_sink_t sink;
    kallsyms_parser_t(kallsyms_line_pattern).parse(text, sink);
    return sink.symbols;
}

TEST(kallsyms_parser, reads_the_lines_that_match_and_skips_the_others)
{
    struct case_t {
        const char* name;
        std::string text;
        std::vector<symbol_t> expected;
    };
    // After a module the closing bracket must be the last character, so a carriage return there
    // rejects the line, while after a bare name it simply becomes part of the name.
    const std::vector<case_t> cases = {
        {"kernel symbol", "ffff800010000000 T _text\n", {{"", "_text", 0xffff800010000000, 'T'}}},
        {"module symbol", "ffff800008a00000 t mod_init\t[my_mod]", {{"my_mod", "mod_init", 0xffff800008a00000, 't'}}},
        {"absolute symbol", "0000000000000000 A __per_cpu_start\n", {{"", "__per_cpu_start", 0, 'A'}}},
        {"last line without newline", "10 T a\n20 t b", {{"", "a", 0x10, 'T'}, {"", "b", 0x20, 't'}}},
        {"empty text", "", {}},
        {"empty lines", "\n\n10 T a\n\n", {{"", "a", 0x10, 'T'}}},
        {"uppercase hexadecimal", "FFFF800010000000 T _text\n", {}},
        {"digit as type", "10 1 a\n", {}},
        {"two type characters", "10 Tt a\n", {}},
        {"two spaces", "10  T a\n", {}},
        {"tab in name without brackets", "10 T a\tb\n", {}},
        {"windows line end keeps the carriage return", "10 T a\r\n", {{"", "a\r", 0x10, 'T'}}},
        {"windows line end after a module does not match", "10 t a\t[m]\r\n", {}},
        {"empty name", "10 T \n", {{"", "", 0x10, 'T'}}},
        {"every hexadecimal digit", "0123456789abcdef T a\n", {{"", "a", 0x0123456789abcdef, 'T'}}},
        {"the highest address", "ffffffffffffffff t a\n", {{"", "a", 0xffffffffffffffff, 't'}}},
        {"leading zeros past sixteen digits", "00000ffff800010000000 W a\n", {{"", "a", 0xffff800010000000, 'W'}}},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(parse(c.text), c.expected) << c.name;
    }
}

TEST(kallsyms_parser, agrees_with_the_line_expression_on_random_lines)
{
    // Lines of the characters that matter to the expression, the expression itself as the oracle.
    const boost::regex expression(kallsyms_line_pattern.begin(), kallsyms_line_pattern.end(), boost::regex::perl);
    // The explicit length keeps the final zero byte in the alphabet. A newline is left out on
    // purpose, since it would split one line into two.
    const std::string alphabet("0a9fgAZ T\t[]\r.x\0", 16);
    // These beginnings bring lines close to a match; purely random characters would rarely get
    // past the address and type.
    const std::vector<std::string> starts{"", "ff T ", "10 t a\t[", "ffff8000 w name\t"};
    // The fixed seed gives the same lines in each run, so a failure can be repeated.
    std::mt19937 random(11);
    int matched = 0;
    for (int i = 0; i < 100'000; ++i) {
        std::string line = starts[random() % starts.size()];
        for (std::size_t n = random() % 10; n > 0; --n) {
            line += alphabet[random() % alphabet.size()];
        }
        if (random() % 3 == 0) {
            line += ']';
        }
        std::vector<symbol_t> expected;
        boost::match_results<const char*> m;
        const char* const begin = line.c_str();
        // An address here has at most ten digits, an empty beginning plus ten random characters,
        // so neither side fails on overflow.
        if (boost::regex_match(begin, begin + line.size(), m, expression)) {
            expected.push_back({m[4].matched ? m[4].str() : "", m[3].str(), std::stoull(m[1].str(), nullptr, 16),
                                *m[2].first});
            ++matched;
        }
        ASSERT_EQ(parse(line), expected) << line;
    }
    // Both outcomes were tried often.
    EXPECT_GT(matched, 10'000);
    EXPECT_LT(matched, 90'000);
}

TEST(kallsyms_parser, ignores_every_line_without_an_expression)
{
    recording_sink_t sink;
    const kallsyms_parser_t parser;
    EXPECT_FALSE(parser.usable());
    parser.parse("ffff800010000000 T _text\n", sink);
    EXPECT_TRUE(sink.symbols.empty());
}

TEST(kallsyms_parser, fails_on_an_address_too_long_for_64_bits)
{
    // Seventeen digits with a leading 1 need more than 64 bits; the table's 21-digit address
    // passes because its extra digits are zeros.
    EXPECT_THROW(parse("1ffff800010000000 T _text\n"), std::system_error);
}

}
}
