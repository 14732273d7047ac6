#pragma once

#include "image_metadata/image_metadata_header.hpp"

#include <cstdint>

namespace corvane::elfdwarf::detail {

/// The architecture of an image by its ELF header's e_machine; unknown for any machine the
/// program does not analyse.
analysis::images::image_architecture_t architecture_of(std::uint16_t machine);

}
