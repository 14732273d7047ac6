#pragma once

#include <tinyxml2.h>

namespace corvane::xml {

/// Calls visit for every child element of parent with the given name, in document order.
template <typename visitor_t>
void for_each_child(const tinyxml2::XMLElement& parent, const char* name, visitor_t&& visit)
{
    for (const auto* child = parent.FirstChildElement(name); child != nullptr; child = child->NextSiblingElement(name)) {
        visit(*child);
    }
}

}
