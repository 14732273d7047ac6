#pragma once

#include <boost/regex_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::ds::ftrace {

/// The value of a tracepoint counter that a pattern configures, for the text it is matched
/// against as a whole: the first group's number, 1 for a pattern without groups, none when the
/// pattern does not match (or its engine gives up). A first group that is not a decimal number
/// throws codec_exception_t code 13 "Does not match a numeric value".
std::optional<std::int64_t> ftrace_pattern_counter_value(const boost::regex& pattern, std::string_view text);

}
