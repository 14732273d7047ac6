#include "core/xml/set_attribute.hpp"

#include <tinyxml2.h>

#include <cstring>
#include <string>

namespace corvane::xml {

void set_attribute(tinyxml2::XMLElement& element, const char* name, const char* text, std::size_t length)
{
    if (length == 0) {
        return;
    }
    const auto* const nul = static_cast<const char*>(std::memchr(text, '\0', length));
    const std::size_t size = nul != nullptr ? static_cast<std::size_t>(nul - text) : length;
    if (size == 0) {
        return;
    }
    // The library wants a terminated text, which the caller's bytes need not be.
    element.SetAttribute(name, std::string(text, size).c_str());
}

}
