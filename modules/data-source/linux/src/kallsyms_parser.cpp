#include "data-source/linux/kallsyms_parser.hpp"

#include "core/parse_integer.hpp"

#include <boost/regex.hpp>

namespace corvane::ds::lnx {

struct kallsyms_parser_t::expression_t {
    boost::regex regex;
};

kallsyms_parser_t::kallsyms_parser_t() noexcept = default;

kallsyms_parser_t::kallsyms_parser_t(std::string_view pattern)
    : expression_(std::make_shared<const expression_t>(
          expression_t {boost::regex(pattern.begin(), pattern.end(), boost::regex::perl)}))
{
}

kallsyms_parser_t::~kallsyms_parser_t() = default;
kallsyms_parser_t::kallsyms_parser_t(const kallsyms_parser_t&) noexcept = default;
kallsyms_parser_t& kallsyms_parser_t::operator=(const kallsyms_parser_t&) noexcept = default;

namespace {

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
        if (!boost::regex_match(line.data(), line.data() + line.size(), match, expression_->regex)) {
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
