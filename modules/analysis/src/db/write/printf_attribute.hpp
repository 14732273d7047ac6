#pragma once

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// Sets the attribute to one number formatted with a C printf format, as the metadata files
/// store numbers.
void set_printf_attribute(tinyxml2::XMLElement& element, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}
