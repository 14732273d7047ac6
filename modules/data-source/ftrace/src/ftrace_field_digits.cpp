/*
 * Decides whether an event's field is printed in octal, by looking for %o conversions in the
 * event's print format. The lookup goes from event name to id to format through the registry, and
 * the field names found are cached per event in octal_fields_, so each print format is scanned
 * once. A field is matched by the label printed in front of its conversion.
 */
#include "data-source/ftrace/ftrace_field_digits.hpp"

#include "data-source/ftrace/tracepoint_format_registry.hpp"

#include <algorithm>
#include <cstddef>

namespace corvane::ds::ftrace {
namespace {

constexpr bool ends_token(char c) noexcept
{
    return c == ' ' || c == ':' || c == '=' || c == ',' || c == '\t';
}

/// The quoted format string at the start of print_fmt (escapes kept), or the whole text when it
/// is not quoted.
std::string_view format_string(std::string_view print_fmt)
{
    if (print_fmt.empty() || print_fmt.front() != '"') {
        return print_fmt;
    }
    for (std::size_t i = 1; i < print_fmt.size(); ++i) {
        // Skips the character after a backslash, so an escaped quote does not end the string.
        if (print_fmt[i] == '\\') {
            ++i;
        }
        else if (print_fmt[i] == '"') {
            return print_fmt.substr(1, i - 1);
        }
    }
    return print_fmt.substr(1);
}

/// The name of the conversion that follows the literal text, or empty.
std::string_view conversion_name(std::string_view literal)
{
    // "mode=0%o" writes the octal prefix by hand.
    if (literal.size() >= 2 && literal.back() == '0' && ends_token(literal[literal.size() - 2])) {
        literal.remove_suffix(1);
    }
    // The label must touch the conversion through a separator: "flags=%o" gives "flags", while
    // "x%o" gives nothing.
    if (literal.empty() || !ends_token(literal.back())) {
        return {};
    }
    while (!literal.empty() && ends_token(literal.back())) {
        literal.remove_suffix(1);
    }
    std::size_t start = literal.size();
    while (start > 0 && !ends_token(literal[start - 1])) {
        --start;
    }
    return literal.substr(start);
}

}

// Walks the conversions from left to right, keeping the literal text since the previous one. In
// "a=%d mode=0%o" the literal before %o is " mode=0", which yields "mode".
std::vector<std::string> octal_printed_fields(std::string_view print_fmt)
{
    constexpr std::string_view flags_and_width = "-+ #0123456789.*";
    constexpr std::string_view length_modifiers = "hlLqjzt";
    const std::string_view format = format_string(print_fmt);
    std::vector<std::string> fields;
    std::size_t literal_start = 0;
    for (std::size_t i = format.find('%'); i != std::string_view::npos; i = format.find('%', i)) {
        const std::string_view literal = format.substr(literal_start, i - literal_start);
        std::size_t j = i + 1;
        // A "%%" prints a percent sign and converts nothing, so literal_start stays put and the
        // literal runs on across it.
        if (j < format.size() && format[j] == '%') {
            i = j + 1;
            continue;
        }
        while (j < format.size() && flags_and_width.find(format[j]) != std::string_view::npos) {
            ++j;
        }
        while (j < format.size() && length_modifiers.find(format[j]) != std::string_view::npos) {
            ++j;
        }
        if (j < format.size() && format[j] == 'o') {
            if (const std::string_view name = conversion_name(literal); !name.empty()) {
                fields.emplace_back(name);
            }
        }
        // When the format ends inside a conversion, j is already at the end, and the clamp keeps
        // the position within the text.
        i = std::min(j + 1, format.size());
        literal_start = i;
    }
    return fields;
}

ftrace_digits_t ftrace_field_digits_t::of(std::string_view event, std::string_view field)
{
    // Returns before the cache is touched, so no empty answer is stored while the registry holds
    // no formats.
    if (formats_ == nullptr || formats_->format_count() == 0) {
        return ftrace_digits_t::kernel;
    }
    auto known = octal_fields_.find(event);
    if (known == octal_fields_.end()) {
        std::vector<std::string> octal;
        if (const auto id = formats_->find_id(event)) {
            if (const tracepoint_format_t* format = formats_->find_format(*id)) {
                octal = octal_printed_fields(format->print_fmt);
            }
        }
        // An event with no known format is cached too, with an empty list, and its fields read as
        // kernel digits.
        known = octal_fields_.emplace(std::string(event), std::move(octal)).first;
    }
    const std::vector<std::string>& octal = known->second;
    return std::find(octal.begin(), octal.end(), field) != octal.end() ? ftrace_digits_t::octal
                                                                      : ftrace_digits_t::kernel;
}

}
