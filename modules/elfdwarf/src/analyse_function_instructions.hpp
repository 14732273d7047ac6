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

/// What the preparation of each function works with: the steps that read DWARF and number
/// source files and inlined names, so they run one function after another in address order.
struct function_preparation_t {
    const file_t& image;
    const std::string& log_name;
    line_lookup_context_t& lines;
    inline_context_t& inlines;
};

/// One function with everything resolved whose numbering depends on the order of functions;
/// what is left (disassembly, per-instruction lookups, encoding) depends on it alone.
struct prepared_function_t {
    elf_symbol_t symbol;
    std::uint64_t size = 0;
    std::vector<analysis::images::symbol_names_t> aliases;
    /// The FDE starting at the function's address, or null.
    const fde_t* own_fde = nullptr;
    std::uint64_t file_offset = 0;
    /// Its cursor is only set or null: the encoding's own cursor takes the per-run lookups.
    entry_line_t entry_line;
    inline_cursor_t inlines;
};

/// What encoding functions works with; one per thread encoding them. The mapping-symbol
/// positions, the line cursor and the buffers persist from one function to the next, which
/// must come in ascending address order.
struct function_encoding_t {
    const file_t& image;
    bool analysis_flag = true;
    mapping_symbol_table_t& mapping_symbols;
    const instruction_analysis_context_t& target;
    /// Null when line rows are not used.
    line_cursor_t* line_cursor = nullptr;
    analysis::images::instruction_family_t default_family = analysis::images::instruction_family_t::none;
    analysis::images::image_metadata_writer_t& writer;
    std::vector<std::byte> zero_buffer;
    /// The rows of the function's FDE when they are replayed.
    std::vector<fde_row_t> fde_rows;
};

/// The function's file offset: its symbol's, or for a section without file contents the one its
/// program header gives. Throws exception_t when such a function is larger than the image file.
std::uint64_t function_file_offset(const function_preparation_t& preparation,
                                   const elf_symbol_t& symbol,
                                   std::uint64_t size);

/// Resolves the function's file offset, inlined ranges and entry line. A function in a section
/// without file contents that is larger than the image file throws exception_t, as do DWARF
/// errors.
prepared_function_t prepare_function(function_preparation_t& preparation,
                                     const elf_symbol_t& symbol,
                                     std::uint64_t size,
                                     std::vector<analysis::images::symbol_names_t> aliases,
                                     const fde_t* fde);

/// Writes one prepared function: its record and code bytes, its regions of one instruction
/// family and inside them one run per instruction with line, inline and frame locations.
void encode_function(function_encoding_t& encoding, prepared_function_t& function);

}
