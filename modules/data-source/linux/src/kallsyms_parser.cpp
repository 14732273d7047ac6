#include "data-source/linux/kallsyms_parser.hpp"

#include "core/parse_integer.hpp"

#include <boost/regex.hpp>

#include <optional>

namespace corvane::ds::lnx {

/// A pattern other than the line pattern is compiled; the line pattern itself is matched by hand,
/// because a kernel's list has a hundred thousand lines and more.
struct kallsyms_parser_t::expression_t {
    std::optional<boost::regex> regex;
};

kallsyms_parser_t::kallsyms_parser_t() noexcept = default;

kallsyms_parser_t::kallsyms_parser_t(std::string_view pattern)
    : expression_(std::make_shared<const expression_t>(
          pattern == kallsyms_line_pattern
              ? expression_t{}
              : expression_t{boost::regex(pattern.begin(), pattern.end(), boost::regex::perl)}))
{
}

kallsyms_parser_t::~kallsyms_parser_t() = default;
kallsyms_parser_t::kallsyms_parser_t(const kallsyms_parser_t&) noexcept = default;
kallsyms_parser_t& kallsyms_parser_t::operator=(const kallsyms_parser_t&) noexcept = default;

namespace {

bool is_lower_hex_digit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_letter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// Whole-line match of kallsyms_line_pattern: the address digits, a space, the letter, a space,
/// then a name without tabs, ending the line or followed by a tab and the module in square
/// brackets that close the line (the module may hold anything, brackets and tabs included).
std::optional<kallsyms_line_t> match_line(std::string_view line, std::string_view& digits)
{
    std::size_t i = 0;
    while (i < line.size() && is_lower_hex_digit(line[i])) {
        ++i;
    }
    if (i == 0 || line.size() - i < 3 || line[i] != ' ' || !is_letter(line[i + 1]) || line[i + 2] != ' ') {
        return std::nullopt;
    }
    kallsyms_line_t symbol;
    digits = line.substr(0, i);
    symbol.type = line[i + 1];
    const std::string_view rest = line.substr(i + 3);
    const std::size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) {
        symbol.name = rest;
        return symbol;
    }
    const std::string_view module = rest.substr(tab + 1);
    if (module.size() < 2 || module.front() != '[' || module.back() != ']') {
        return std::nullopt;
    }
    symbol.name = rest.substr(0, tab);
    symbol.module = module.substr(1, module.size() - 2);
    return symbol;
}

/// The address of a matched line: up to 16 digits, which always fit, are read here; longer ones
/// (leading zeros, or too large) go to the integer parser and its error.
std::uint64_t line_address(std::string_view digits)
{
    if (digits.size() > 16) {
        return parse_integer(digits, 16);
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        value = value << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

std::string_view group_text(const boost::match_results<const char*>& match, int group)
{
    if (!match[group].matched) {
        return {};
    }
    return {match[group].first, static_cast<std::size_t>(match[group].length())};
}

}

void kallsyms_parser_t::parse(std::string_view text, kallsyms_sink_t& sink) const
{
    if (!expression_) {
        return;
    }
    boost::match_results<const char*> match;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        const std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
        const std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        if (!expression_->regex) {
            std::string_view digits;
            if (auto symbol = match_line(line, digits)) {
                symbol->address = line_address(digits);
                sink.on_symbol(*symbol);
            }
            continue;
        }
        if (!boost::regex_match(line.data(), line.data() + line.size(), match, *expression_->regex)) {
            continue;
        }
        kallsyms_line_t symbol;
        symbol.address = parse_integer(group_text(match, 1), 16);
        symbol.type = *match[2].first;
        symbol.name = group_text(match, 3);
        symbol.module = group_text(match, 4);
        sink.on_symbol(symbol);
    }
}

}
