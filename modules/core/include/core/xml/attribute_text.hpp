#pragma once

#include <tinyxml2.h>

#include <string_view>

namespace corvane::xml {

/// The attribute's text as it stands; an absent attribute reads as empty text. The view lives
/// as long as the element's document.
inline std::string_view attribute_text(const tinyxml2::XMLElement& element, const char* name)
{
    const char* const value = element.Attribute(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

}
