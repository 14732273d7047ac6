#pragma once

#include "elf_symbol.hpp"
#include "entry_line.hpp"
#include "fde.hpp"
#include "inlined_subroutines.hpp"
#include "instruction_analysis_context.hpp"
#include "symbols_extractor.hpp"

#include "elfdwarf/file.hpp"

#include "image_metadata/image_metadata_writer.hpp"
#include "image_metadata/instruction_family.hpp"
#include "image_metadata/symbol_names.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {

/// What every function of one image is analysed with; the mapping-symbol positions, the line
/// cursor and the zero buffer persist from one function to the next.
struct function_analysis_t {
    const file_t& image;
    std::string log_name;
    bool analysis_flag = true;
    mapping_symbol_table_t& mapping_symbols;
    const instruction_analysis_context_t& target;
    line_lookup_context_t& lines;
    inline_context_t& inlines;
    analysis::images::instruction_family_t default_family = analysis::images::instruction_family_t::none;
    analysis::images::image_metadata_writer_t& writer;
    std::vector<std::byte> zero_buffer;
    /// The rows of the function's FDE when they are replayed.
    std::vector<fde_row_t> fde_rows;
};

/// Writes one function: its record and code bytes, its regions of one instruction family and
/// inside them one run per instruction with line, inline and frame locations. A function in a
/// section without file contents that is larger than the image file throws exception_t.
void analyse_function_instructions(function_analysis_t& analysis,
                                   const elf_symbol_t& symbol,
                                   std::uint64_t size,
                                   std::vector<analysis::images::symbol_names_t> aliases,
                                   const fde_t* fde);

}
