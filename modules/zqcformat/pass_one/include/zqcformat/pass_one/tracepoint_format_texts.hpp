#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_one {

/// A tracepoint format description of a proc record, kept as text for the tracepoint parser.
struct tracepoint_format_text_t {
    /// 0 the ftrace event header, 1 the ftrace page header, 2 a tracepoint's format.
    enum class type_t : std::uint32_t { ftrace_header_event = 0, ftrace_header_page = 1, tracepoint = 2 };

    type_t type = type_t::tracepoint;
    std::string text;

    friend bool operator==(const tracepoint_format_text_t&, const tracepoint_format_text_t&) = default;
};

/// One machine's format texts in arrival order.
using tracepoint_format_texts_t = std::vector<tracepoint_format_text_t>;

}
