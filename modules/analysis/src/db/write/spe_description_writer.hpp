#pragma once

#include "core/spe_target_description.hpp"

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// Adds the "description" child of an "spe" element of counters.xml. The maps' entries are
/// written in ascending key order. Values outside their types are broken invariants.
void write_spe_description(tinyxml2::XMLElement& spe, const spe_target_description_t& description);

}
