#pragma once

#include "elfdwarf/image_file_ref.hpp"
#include "jitdump/jitted_code_map.hpp"

namespace corvane::analysis::images {

/// The capture's jitdump files, kept mapped, and the jitted code parsed from them, which points
/// into their bytes: the two live together.
struct jitted_code_store_t {
    elfdwarf::image_list_t files;
    jitdump::jitted_code_map_t code_map;
};

}
