#pragma once

#include "data-source/ftrace/ftrace_number.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::ftrace {

class tracepoint_format_registry_t;

/// The argument names that a print format writes with an octal conversion (%o, %#o, %lo, ...),
/// in the order of the format string. A conversion's name is the last token of the literal text
/// before it (tokens end at ' ', ':', '=', ',' and tabs, as in the text trace's arguments), when
/// that text ends at such a separator, or at a separator and a 0 written before the digits. Only
/// the quoted format string, the first part of print_fmt, is read.
std::vector<std::string> octal_printed_fields(std::string_view print_fmt);

/// How the text trace wrote each event's arguments, as far as the machine's tracepoint formats
/// tell: octal for an argument the event's print format writes with %o, the kernel's decimal
/// otherwise, and for every argument of an event without a format.
class ftrace_field_digits_t {
public:
    /// The registry, when there is one, outlives this object and no longer changes.
    explicit ftrace_field_digits_t(const tracepoint_format_registry_t* formats) noexcept : formats_(formats) {}

    ftrace_digits_t of(std::string_view event, std::string_view field);

private:
    const tracepoint_format_registry_t* formats_;
    /// The octal arguments of each event asked about so far.
    std::map<std::string, std::vector<std::string>, std::less<>> octal_fields_;
};

}
