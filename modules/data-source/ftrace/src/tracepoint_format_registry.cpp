/*
 * Fills the registry from format texts and answers lookups by id or short name. add picks a parser
 * by the event's type, and each parser builds its result in a local object and stores it only once
 * the whole text has been read, so a failed parse changes nothing. Faults met while reading lines
 * are turned into one codec error that carries the full text. Formats are held by id, and a second
 * map leads from short name to id.
 */
#include "data-source/ftrace/tracepoint_format_registry.hpp"

#include "tracepoint_format_lines.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/parse_integer.hpp"
#include "core/trim_blanks.hpp"

#include <stdexcept>

namespace corvane::ds::ftrace {
namespace {

constexpr std::string_view type_code_prefix = "type == ";

/// A width such as "5 bits" or "32".
std::int64_t parse_bit_count(std::string_view value)
{
    // Drops the unit and the blanks before it, so "5 bits" is parsed as "5".
    if (const std::size_t bits = value.find("bits"); bits != std::string_view::npos) {
        value = trim_blanks(value.substr(0, bits));
    }
    return static_cast<std::int64_t>(parse_integer(value, 10));
}

// Reads the number behind the fixed prefix, so "type == 29" gives 29.
std::int64_t parse_type_code(std::string_view value)
{
    if (value.size() <= 7 || !value.starts_with(type_code_prefix)) {
        CORVANE_FAIL("invalid header_event type code");
    }
    return static_cast<std::int64_t>(parse_integer(value.substr(type_code_prefix.size()), 10));
}

/// Runs parse; any fault of the text becomes the codec error of a malformed format.
template <class Parse>
void parsing(const std::string& text, Parse&& parse)
{
    try {
        parse();
    }
    catch (const std::runtime_error&) {
        throw codec_exception_t(codec_error_t::invalid_tracepoint_format, text);
    }
}

// The leading tab is what separates field lines from lines such as "name:" and "ID:".
bool is_field_line(std::string_view line)
{
    return !line.empty() && line.front() == '\t';
}

}

std::string_view tracepoint_short_name(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) {
        return name;
    }
    // A trailing slash would leave an empty short name.
    if (slash + 1 == name.size()) {
        CORVANE_FAIL("Unexpected tracepoint format name");
    }
    return name.substr(slash + 1);
}

void tracepoint_format_registry_t::add(const linux_tracepoint_fmt_event_t& event)
{
    switch (event.type) {
        case linux_tracepoint_fmt_event_t::type_t::header_event:
            add_header_event(event.text);
            return;
        case linux_tracepoint_fmt_event_t::type_t::header_page:
            add_header_page(event.text);
            return;
        case linux_tracepoint_fmt_event_t::type_t::format:
            add_format(event.text);
            return;
    }
    CORVANE_FAIL("Unexpected linux_tracepoint_fmt_event_t::type_t");
}

// The pointer stays valid across later calls of add, since entries are never erased or replaced
// and std::unordered_map does not move its elements when it grows.
const tracepoint_format_t* tracepoint_format_registry_t::find_format(std::int64_t id) const
{
    const auto it = formats_.find(id);
    return it == formats_.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> tracepoint_format_registry_t::find_id(std::string_view short_name) const
{
    // The map's transparent comparator lets the view be looked up without building a string.
    const auto it = ids_.find(short_name);
    return it == ids_.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

void tracepoint_format_registry_t::add_header_event(const std::string& text)
{
    // Keys that the text does not mention keep the defaults of the struct, such as 29 for padding.
    tracepoint_header_event_t header;
    for_each_format_line(text, [&](std::string_view line) {
        parsing(text, [&] {
            const format_line_map_t map = split_format_line(line);
            // A header event line may carry at most one pair; a second one on the same line makes
            // the text malformed.
            CORVANE_CHECK(map.size() < 2);
            const auto set = [&](std::string_view key, std::int64_t& target, std::int64_t (*parse)(std::string_view)) {
                // Lines with other keys, such as comments, match none of the calls below and are
                // ignored.
                if (const auto it = map.find(key); it != map.end()) {
                    target = parse(it->second);
                }
            };
            set("type_len", header.bits_type_len, parse_bit_count);
            set("time_delta", header.bits_time_delta, parse_bit_count);
            set("array", header.bits_array, parse_bit_count);
            set("padding", header.type_padding, parse_type_code);
            set("time_extend", header.type_time_extend, parse_type_code);
            set("time_stamp", header.type_time_stamp, parse_type_code);
        });
    });
    header_event_ = header;
}

void tracepoint_format_registry_t::add_header_page(const std::string& text)
{
    std::vector<tracepoint_field_t> fields;
    parsing(text, [&] {
        for_each_format_line(text, [&](std::string_view line) {
            // Lines without a leading tab are skipped here, not rejected.
            if (is_field_line(line)) {
                fields.push_back(parse_field(line));
            }
        });
    });
    // A text without field lines parses without a fault, so the empty result has to be refused
    // separately.
    if (fields.empty()) {
        throw codec_exception_t(codec_error_t::invalid_tracepoint_format, text);
    }
    header_page_ = std::move(fields);
}

void tracepoint_format_registry_t::add_format(const std::string& text)
{
    tracepoint_format_t format;
    parsing(text, [&] {
        for_each_format_line(text, [&](std::string_view line) {
            if (is_field_line(line)) {
                format.fields.push_back(parse_field(line));
                return;
            }
            // Reached only by lines without a leading tab; those with none of the three keys, such
            // as "format:", are passed over.
            const format_line_map_t map = split_format_line(line);
            if (const auto id = map.find("ID"); id != map.end()) {
                format.id = static_cast<std::int64_t>(parse_integer(id->second, 10));
            }
            else if (const auto name = map.find("name"); name != map.end()) {
                format.name = std::string(name->second);
            }
            else if (const auto print = map.find("print fmt"); print != map.end()) {
                format.print_fmt = std::string(print->second);
            }
        });
    });
    if (format.fields.empty()) {
        throw codec_exception_t(codec_error_t::invalid_tracepoint_format, text);
    }
    // Copied into its own string because the view points into format.name, which is moved away
    // below. A name that fails here does so before either map is changed.
    std::string short_name(tracepoint_short_name(format.name));
    const std::int64_t id = format.id;
    formats_.try_emplace(id, std::move(format));
    // The two maps keep their first entries independently: after "a/x" with id 1 and "b/x" with id
    // 2, both formats can be found by id, but "x" still leads to 1.
    ids_.try_emplace(std::move(short_name), id);
}

}
