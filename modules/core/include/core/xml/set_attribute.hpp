#pragma once

#include <cstddef>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::xml {

/// Sets the attribute to the text up to its first NUL byte, or to all `length` bytes when none
/// of them is NUL. An empty text (length 0, or a NUL first byte) leaves the element unchanged, so
/// empty values never appear as attributes.
void set_attribute(tinyxml2::XMLElement& element, const char* name, const char* text, std::size_t length);

}
