#pragma once

#include "core/spe_target_description.hpp"

#include <map>
#include <string>
#include <utility>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::xml {

/// Reads one SPE description element ("spe" of events.xml, or the "description" child of a
/// database counters.xml "spe"). Returns its id and the description, `extends` still set.
/// Throws codec_exception_t (invalid SPE target description) naming the fault.
std::pair<std::string, spe_target_description_t> parse_spe_description(const tinyxml2::XMLElement& element);

/// Gives every description the entries of the descriptions it extends, directly or through
/// others; its own entries win. Throws codec_exception_t (invalid SPE target description)
/// when a parent is missing or the references form a cycle.
std::map<std::string, spe_target_description_t> resolve_spe_inheritance(
    std::map<std::string, spe_target_description_t> unresolved);

}
