#pragma once

#include "core/trim_blanks.hpp"

#include <tinyxml2.h>

#include <string>
#include <string_view>

namespace corvane::xml {

/// The attribute's text without blanks and control characters at either end; an absent
/// attribute reads as empty text. The view lives as long as the element's document.
inline std::string_view trimmed_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    const char* const value = element.Attribute(name);
    return value == nullptr ? std::string_view() : trim_blanks(value);
}

/// trimmed_attribute as an owned string.
inline std::string trimmed_attribute_string(const tinyxml2::XMLElement& element, const char* name)
{
    return std::string(trimmed_attribute(element, name));
}

}
