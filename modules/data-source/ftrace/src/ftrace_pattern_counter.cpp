/*
 * Gives the counter value of a text that matches a pattern as a whole: the number in the first
 * capture group, or 1 when the pattern has no group.
 */
#include "data-source/ftrace/ftrace_pattern_counter.hpp"

#include "data-source/ftrace/ftrace_number.hpp"

#include "core/codec_error.hpp"

#include <boost/regex.hpp>

#include <stdexcept>

namespace corvane::ds::ftrace {

std::optional<std::int64_t> ftrace_pattern_counter_value(const boost::regex& pattern, std::string_view text)
{
    boost::match_results<std::string_view::const_iterator> groups;
    try {
        if (!boost::regex_match(text.begin(), text.end(), groups, pattern)) {
            return std::nullopt;
        }
    }
    catch (const std::runtime_error&) {
        // Boost throws this when a match grows too complex, which counts as no match.
        return std::nullopt;
    }
    // The whole match is group 0, so a size below 2 means no capture group.
    if (groups.size() < 2) {
        return 1;
    }
    const auto& first = groups[1];
    const auto value = parse_ftrace_decimal(
        text.substr(static_cast<std::size_t>(first.first - text.begin()), static_cast<std::size_t>(first.length())));
    if (!value) {
        throw codec_exception_t(codec_error_t::invalid_ftrace_counter_regex, "Does not match a numeric value");
    }
    return value;
}

}
