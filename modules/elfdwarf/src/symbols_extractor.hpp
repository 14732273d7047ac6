#pragma once

#include "elf_symbol.hpp"
#include "plt_symbol_extractor.hpp"
#include "section_record.hpp"

#include "elfdwarf/file.hpp"

#include "image_metadata/instruction_family.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace corvane::elfdwarf::detail {

/// From this address on, the section holds the given kind of content.
struct mapping_symbol_t {
    std::uint64_t address = 0;
    analysis::images::instruction_family_t family = analysis::images::instruction_family_t::none;
};

/// One section's mapping symbols sorted by address, and how far the per-function analysis has
/// got through them.
struct mapping_symbol_list_t {
    std::vector<mapping_symbol_t> symbols;
    std::size_t position = 0;
};

using mapping_symbol_table_t = std::unordered_map<std::uint64_t, mapping_symbol_list_t>;

struct extracted_symbols_t {
    /// Sorted by address; equal addresses keep the order PLT header, PLT entries, static table,
    /// dynamic table.
    std::vector<elf_symbol_t> symbols;
    mapping_symbol_table_t mapping_symbols;
};

/// The family a mapping symbol name stands for ("$x", "$t.1", "__dl_$d", ...), or none when
/// the name is no mapping symbol.
std::optional<analysis::images::instruction_family_t> mapping_symbol_family(std::string_view name);

struct symbols_extractor_t {
    /// The candidate functions of the symbol image placed in the image's sections, and its
    /// mapping symbols. Throws exception_t for unreadable symbols or tables and
    /// cancel_exception_t when is_cancelled turns true.
    static extracted_symbols_t extract(const std::function<bool()>& is_cancelled,
                                       const file_t& symbol_image,
                                       const section_table_t& sections,
                                       const plt_section_and_symbols_t& plt_section_and_symbols,
                                       bool only_text);
};

}
