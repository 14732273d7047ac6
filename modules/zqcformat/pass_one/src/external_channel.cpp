/*
 * Translates between the protocols of external streams and the first lines that announce them, and
 * tells which are reorderable. All lookups search one constant table. A line must match a row in
 * full, without its newline, or the protocol is unknown. A protocol without a row has an empty
 * first line and is not reorderable.
 */
#include "zqcformat/pass_one/external_channel.hpp"

#include <algorithm>
#include <array>

namespace corvane::zqcformat::state {
namespace {

struct protocol_row_t {
    external_protocol_t protocol;
    std::string_view first_line;
    bool reorderable;
};

// The array size must equal the number of rows: any left over would be value-initialized, and
// their empty first line would match an empty line.
constexpr std::array<protocol_row_t, 10> protocol_rows = {{
    {external_protocol_t::vosk_graphics_v1, "VOSK_GRAPHICS 1", false},
    {external_protocol_t::annotate_v1, "ANNOTATE 1", true},
    {external_protocol_t::annotate_v2, "ANNOTATE 2", true},
    {external_protocol_t::annotate_v3, "ANNOTATE 3", true},
    {external_protocol_t::annotate_v4, "ANNOTATE 4", true},
    {external_protocol_t::annotate_v5, "ANNOTATE 5", true},
    {external_protocol_t::nevrix_v1, "NEVRIX_V1", false},
    {external_protocol_t::ftrace_v1, "FTRACE 1", true},
    {external_protocol_t::ftrace_v2, "FTRACE 2", true},
    {external_protocol_t::perfetto, "PERFETTO", false},
}};

// The row returned lies in the constant table, so the pointer stays valid; null means that the
// protocol has no row.
const protocol_row_t* find_row(external_protocol_t protocol) noexcept
{
    const auto it = std::find_if(protocol_rows.begin(), protocol_rows.end(),
                                 [protocol](const protocol_row_t& row) { return row.protocol == protocol; });
    return it == protocol_rows.end() ? nullptr : &*it;
}

}

external_protocol_t external_protocol_of(std::string_view first_line) noexcept
{
    const auto it = std::find_if(protocol_rows.begin(), protocol_rows.end(),
                                 [first_line](const protocol_row_t& row) { return row.first_line == first_line; });
    return it == protocol_rows.end() ? external_protocol_t::unknown : it->protocol;
}

std::string_view external_protocol_first_line(external_protocol_t protocol) noexcept
{
    const protocol_row_t* row = find_row(protocol);
    return row == nullptr ? std::string_view() : row->first_line;
}

bool external_protocol_is_reorderable(external_protocol_t protocol) noexcept
{
    const protocol_row_t* row = find_row(protocol);
    return row != nullptr && row->reorderable;
}

std::size_t longest_external_protocol_first_line() noexcept
{
    std::size_t longest = 0;
    for (const protocol_row_t& row : protocol_rows) {
        longest = std::max(longest, row.first_line.size());
    }
    return longest;
}

}
