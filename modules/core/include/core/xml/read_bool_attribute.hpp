#pragma once

#include <tinyxml2.h>

namespace corvane::xml {

/// Reads the boolean attribute name of element: "true", "yes", "on", "1" or "false", "no",
/// "off", "0" in any letter case, with blanks and control characters around it ignored.
/// A missing, blank or unrecognised value gives default_value; never fails.
bool read_bool_attribute(const tinyxml2::XMLElement& element, const char* name, bool default_value);

}
