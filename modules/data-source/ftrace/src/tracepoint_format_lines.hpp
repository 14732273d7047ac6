#pragma once

// The line grammar of the kernel's format texts: "key: value;" pieces separated by tabs, and the
// field lines ("\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;").

#include "data-source/ftrace/tracepoint_format.hpp"

#include <functional>
#include <map>
#include <string_view>

namespace corvane::ds::ftrace {

/// The key/value pairs of one line; the first occurrence of a key wins.
using format_line_map_t = std::map<std::string_view, std::string_view, std::less<>>;

format_line_map_t split_format_line(std::string_view line);

/// Calls visit with every non-empty line of the text.
void for_each_format_line(std::string_view text, const std::function<void(std::string_view)>& visit);

/// One field line; a malformed one throws assertion_failure_t or std::system_error.
tracepoint_field_t parse_field(std::string_view line);

}
