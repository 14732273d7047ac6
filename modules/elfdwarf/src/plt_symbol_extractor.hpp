#pragma once

#include "section_record.hpp"

#include "elfdwarf/file.hpp"

#include <llvm/MC/MCInstrAnalysis.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/TargetParser/Triple.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::elfdwarf::detail {

/// One PLT stub: the symbol its jump-slot relocation names and the stub's address.
struct plt_entry_t {
    llvm::object::SymbolRef symbol;
    std::uint64_t address = 0;
};

/// The image's .plt with its named entries (sorted by address) and the size of its header.
struct plt_section_and_symbols_t {
    std::optional<section_record_t> section;
    std::vector<plt_entry_t> symbols;
    std::uint64_t prelude_size = 0;
};

struct plt_symbol_extractor_t {
    /// Finds the .plt entries through the instruction analysis and names each by its jump-slot
    /// relocation; kernel modules and unknown architectures get none.
    static plt_section_and_symbols_t extract(const llvm::Triple& triple,
                                             const llvm::MCInstrAnalysis& instr_analysis,
                                             const file_t& image,
                                             bool is_kernel_module);
};

}
