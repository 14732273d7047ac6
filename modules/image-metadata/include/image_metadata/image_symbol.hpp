#pragma once

#include "image_metadata/symbol_names.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::analysis::images {

/// The source file and line attributed to a function as a whole.
struct source_line_mapping_t {
    std::uint64_t source_file_uid = 0; ///< a uid of sources.xml
    std::uint32_t line_no = 0;

    friend bool operator==(const source_line_mapping_t&, const source_line_mapping_t&) = default;
};

/// One function record of functions.bin; its size code bytes follow the record.
struct image_symbol_t {
    std::uint64_t file_offset = 0; ///< of the function's first byte in the image file
    std::uint64_t address = 0;     ///< start address as linked
    std::uint64_t size = 0;
    std::uint64_t stack_frame_size = 0; ///< largest absolute CFA offset, 0 without frame information
    symbol_names_t names;
    std::vector<symbol_names_t> aliases; ///< other symbols at the same address
    std::optional<source_line_mapping_t> source_line_mapping;

    friend bool operator==(const image_symbol_t&, const image_symbol_t&) = default;
};

}
