/*
 * Reads a yes/no attribute by trimming its text and comparing it, ignoring case, with four words
 * for true and four for false. Missing, blank and unknown text all give the caller's default, so a
 * misspelt value is not reported as an error.
 */
#include "core/xml/read_bool_attribute.hpp"

#include <array>
#include <locale>
#include <string_view>

namespace corvane::xml {
namespace {

bool is_blank(char c) noexcept
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as blank.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view text) noexcept
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool equals_ignoring_case(std::string_view text, std::string_view word, const std::locale& locale)
{
    // Equal lengths also keep word[i] in range in the loop below.
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(text[i], locale) != std::tolower(word[i], locale)) {
            return false;
        }
    }
    return true;
}

bool matches_any(std::string_view text, const std::array<std::string_view, 4>& words, const std::locale& locale)
{
    for (const auto word : words) {
        if (equals_ignoring_case(text, word, locale)) {
            return true;
        }
    }
    return false;
}

}

bool read_bool_attribute(const tinyxml2::XMLElement& element, const char* name, bool default_value)
{
    const char* const raw = element.Attribute(name);
    if (raw == nullptr) {
        return default_value;
    }
    const std::string_view text = trim(raw);
    if (text.empty()) {
        return default_value;
    }
    // A default-constructed locale is a copy of the current global one.
    const std::locale locale;
    if (matches_any(text, {"true", "yes", "on", "1"}, locale)) {
        return true;
    }
    if (matches_any(text, {"false", "no", "off", "0"}, locale)) {
        return false;
    }
    return default_value;
}

}
