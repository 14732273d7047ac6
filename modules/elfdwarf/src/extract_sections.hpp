#pragma once

#include "section_record.hpp"

#include "elfdwarf/file.hpp"

namespace corvane::elfdwarf::detail {

/// The executable sections of the image, one per address (".text" wins a tie, else the later
/// one); for a kernel module only ".text". Throws exception_t naming a section whose file range
/// lies outside the image, so that every function's bytes can be read in full.
section_table_t extract_sections(const file_t& image, bool is_kernel_module);

}
