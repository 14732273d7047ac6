/*
 * Parses the lines of the kernel's format texts into fields. A line is split at tabs into a map of
 * key and value views, and parse_field takes the declaration, offset, size and signedness from
 * that map. It then splits the declaration into type, name and dimension, and the dimension
 * decides how the field's bytes are to be read. The maps hold views into the line, so they must
 * not outlive it, while the resulting field owns its strings.
 */
#include "tracepoint_format_lines.hpp"

#include "core/assertion_failure.hpp"
#include "core/parse_integer.hpp"
#include "core/trim_blanks.hpp"

#include <charconv>
#include <optional>

namespace corvane::ds::ftrace {
namespace {

constexpr std::string_view dataloc_prefix = "__data_loc ";

std::string_view value_of(const format_line_map_t& map, std::string_view key, const char* missing)
{
    const auto it = map.find(key);
    if (it == map.end()) {
        CORVANE_FAIL(missing);
    }
    return it->second;
}

/// A decimal dimension with an optional sign, all of it digits; a '-' negates the 32-bit value.
std::optional<std::uint32_t> parse_dimension(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint32_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // Demands that the digits reach the end, so a symbolic dimension such as TASK_COMM_LEN gives
    // nullopt, as does a number beyond 32 bits.
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

// Only one-byte units depend on the type name, which must match exactly: "char" is a character,
// but "unsigned char" is an integer. Sizes without an integer type, such as 16, become other.
tracepoint_value_type_t value_type_of_unit(std::uint32_t unit_size, std::string_view type_name)
{
    switch (unit_size) {
        case 2:
        case 4:
        case 8:
            return tracepoint_value_type_t::integer;
        case 1:
            if (type_name == "bool") {
                return tracepoint_value_type_t::boolean;
            }
            if (type_name == "char") {
                return tracepoint_value_type_t::character;
            }
            return tracepoint_value_type_t::integer;
        default:
            return tracepoint_value_type_t::other;
    }
}

}

format_line_map_t split_format_line(std::string_view line)
{
    format_line_map_t map;
    while (!line.empty()) {
        const std::size_t tab = line.find('\t');
        const std::string_view piece = line.substr(0, tab);
        line = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
        if (piece.empty()) {
            continue;
        }
        // Splits at the first colon only, so later colons, as in a print format, stay in the
        // value. A piece without a colon becomes a key with an empty value.
        const std::size_t colon = piece.find(':');
        std::string_view key = piece.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view{} : piece.substr(colon + 1);
        if (!value.empty() && value.back() == ';') {
            value.remove_suffix(1);
        }
        // emplace leaves an existing entry alone, which is what makes the first occurrence of a
        // key win.
        map.emplace(trim_blanks(key), trim_blanks(value));
    }
    return map;
}

void for_each_format_line(std::string_view text, const std::function<void(std::string_view)>& visit)
{
    std::size_t at = text.find_first_not_of('\n');
    while (at != std::string_view::npos) {
        const std::size_t end = text.find('\n', at);
        visit(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // Jumps over a whole run of newlines, so blank lines never reach visit.
        at = end == std::string_view::npos ? end : text.find_first_not_of('\n', end);
    }
}

tracepoint_field_t parse_field(std::string_view line)
{
    const format_line_map_t map = split_format_line(line);
    std::string_view declaration = value_of(map, "field", "Expected 'field' in tracepoint format file");
    const std::string_view offset_text = value_of(map, "offset", "Expected 'offset' in tracepoint format file");
    const std::string_view size_text = value_of(map, "size", "Expected 'size' in tracepoint format file");
    const std::string_view signed_text = value_of(map, "signed", "Expected 'signed' in tracepoint format file");

    // The marker is taken off before the split, so it does not end up in the type name:
    // "__data_loc char[] name" continues as "char[] name".
    const bool is_dataloc = declaration.size() > 10 && declaration.starts_with(dataloc_prefix);
    if (is_dataloc) {
        declaration.remove_prefix(dataloc_prefix.size());
    }
    declaration = trim_blanks(declaration);
    std::size_t open = declaration.find('[');
    std::size_t close = declaration.size();
    if (open == std::string_view::npos) {
        open = declaration.size();
    }
    else {
        close = declaration.find(']', open);
        // Without a closing bracket, everything after the opening one counts as the dimension.
        if (close == std::string_view::npos) {
            close = declaration.size();
        }
    }
    const std::string_view base = trim_blanks(declaration.substr(0, open));
    const std::string_view dimension = open < close ? trim_blanks(declaration.substr(open + 1, close - open - 1))
                                                    : std::string_view{};
    std::string_view suffix = close < declaration.size() ? trim_blanks(declaration.substr(close + 1)) : std::string_view{};
    while (!suffix.empty() && suffix.back() == ';') {
        suffix.remove_suffix(1);
    }

    tracepoint_field_t field;
    // Text after the brackets is the name, as in "char[] name". Otherwise the name is the last
    // word before them: "char comm[16]" gives type "char" and name "comm". A single word serves as
    // both.
    if (!suffix.empty()) {
        field.name = std::string(suffix);
        field.type.type_name = std::string(base);
    }
    else if (const std::size_t space = base.rfind(' '); space != std::string_view::npos) {
        field.type.type_name = std::string(trim_blanks(base.substr(0, space)));
        field.name = std::string(trim_blanks(base.substr(space + 1)));
    }
    else {
        field.type.type_name = std::string(base);
        field.name = std::string(base);
    }
    // Empty brackets and no brackets both leave the dimension empty; open < close tells them
    // apart.
    const bool is_dynarray = open < close && dimension.empty();
    field.type.is_signed = parse_unsigned(signed_text) != 0;
    const std::uint32_t size = parse_unsigned(size_text);
    field.offset = parse_unsigned(offset_text);

    // Describes the field as one unit spanning its full size, for kinds that are not split into
    // elements.
    const auto whole = [&](tracepoint_value_type_t type) {
        field.type.value_type = type;
        field.type.count = 1;
        field.type.size = size;
    };
    const auto units = [&](std::uint32_t count, std::uint32_t unit_size) {
        field.type.count = count;
        field.type.size = unit_size;
        field.type.value_type = value_type_of_unit(unit_size, field.type.type_name);
    };
    const std::optional<std::uint32_t> unit_count = parse_dimension(dimension);
    // Zero goes to the other branch, which keeps it out of the division below.
    if (unit_count && *unit_count != 0) {
        if (is_dataloc && !is_dynarray) {
            CORVANE_FAIL("(!is_dataloc) || is_dynarray");
        }
        if (is_dataloc) {
            whole(tracepoint_value_type_t::dataloc);
        }
        else if (is_dynarray) {
            whole(tracepoint_value_type_t::dynarray);
        }
        else {
            // The declared size covers the whole array: "char comm[16]" with size 16 gives 16
            // units of one byte.
            const std::uint32_t unit_size = size / *unit_count;
            // Rejects a size that is not a multiple of the count: size 16 with dimension 3 gives
            // units of 5, and 15 is not 16. The product is taken in 64 bits so that it cannot wrap
            // into a false match.
            if (std::uint64_t{*unit_count} * unit_size != size) {
                CORVANE_FAIL("(unit_count * unit_size) == size");
            }
            units(*unit_count, unit_size);
        }
    }
    else {
        // A __data_loc field must be declared with empty brackets; one with no brackets or a
        // symbolic dimension fails here.
        if (is_dataloc && !is_dynarray) {
            CORVANE_FAIL("(!is_dataloc) || is_dynarray");
        }
        if (!dimension.empty() && is_dynarray) {
            CORVANE_FAIL("(!is_dynarray) || (!is_const_str_dim)");
        }
        // The element count is unknown for a symbolic dimension, so the field is kept as raw bytes
        // of its full size. A dimension of 0 ends up here too.
        if (!dimension.empty()) {
            whole(tracepoint_value_type_t::other);
        }
        else if (is_dataloc) {
            whole(tracepoint_value_type_t::dataloc);
        }
        else if (is_dynarray) {
            whole(tracepoint_value_type_t::dynarray);
        }
        else {
            // A plain field is one unit: "unsigned short common_type" with size 2 becomes a single
            // two-byte integer.
            units(1, size);
        }
    }
    return field;
}

}
