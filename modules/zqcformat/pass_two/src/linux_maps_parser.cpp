/*
 * Picks the executable mappings out of text laid out like /proc/<pid>/maps. Each line is matched
 * against one precompiled pattern, and lines that do not match are skipped without an error.
 */
#include "zqcformat/pass_two/linux_maps_parser.hpp"

#include "core/parse_integer.hpp"
#include "core/regex_string_view.hpp"

namespace corvane::zqcformat::pass_two {

struct linux_maps_parser_t::pattern_t {
    // The x is required, so data mappings fall out here. The path may be empty, but the spaces
    // before it may not.
    boost::regex expression{
        "^([0-9a-f]+)-([0-9a-f]+) [r-][w-]x[ps] ([0-9a-f]+) [0-9a-f]+:[0-9a-f]+ [0-9]+ +(.*)$"};
};

linux_maps_parser_t::linux_maps_parser_t() : pattern_(std::make_unique<pattern_t>()) {}

// Defined here because unique_ptr needs the complete pattern_t to destroy it.
linux_maps_parser_t::~linux_maps_parser_t() = default;

std::vector<linux_maps_parser_t::line_t> linux_maps_parser_t::executable_mappings(std::string_view text) const
{
    std::vector<line_t> lines;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line without a newline uses up the rest, which ends the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        boost::match_results<std::string_view::const_iterator> match;
        if (!boost::regex_match(line.begin(), line.end(), match, pattern_->expression)) {
            continue;
        }
        line_t parsed;
        parsed.start = parse_integer(to_string_view(match[1]), 16);
        parsed.end = parse_integer(to_string_view(match[2]), 16);
        parsed.offset = parse_integer(to_string_view(match[3]), 16);
        parsed.path = to_string_view(match[4]);
        // An inverted range describes no memory; taking it would wrap around the address space.
        if (parsed.end < parsed.start) {
            continue;
        }
        lines.push_back(parsed);
    }
    return lines;
}

}
