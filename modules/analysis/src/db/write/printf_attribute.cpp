#include "db/write/printf_attribute.hpp"

#include <tinyxml2.h>

#include <cstdarg>
#include <cstdio>

namespace corvane::analysis::db::write {

void set_printf_attribute(tinyxml2::XMLElement& element, const char* name, const char* format, ...)
{
    // Wide enough for any 64-bit integer and for "%.17g" of any double.
    char text[40];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    element.SetAttribute(name, text);
}

}
