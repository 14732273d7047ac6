#pragma once

#include "elfdwarf/file.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/Object/ELFObjectFile.h>

namespace corvane::elfdwarf::detail {

/// Calls f with the image's object cast to its concrete ELF object type.
template <typename F>
decltype(auto) with_elf_object(const file_t& image, F&& f)
{
    switch (image.format) {
    case elf_format_t::elf64_le:
        return f(llvm::cast<llvm::object::ELF64LEObjectFile>(*image.object));
    case elf_format_t::elf64_be:
        return f(llvm::cast<llvm::object::ELF64BEObjectFile>(*image.object));
    case elf_format_t::elf32_le:
        return f(llvm::cast<llvm::object::ELF32LEObjectFile>(*image.object));
    case elf_format_t::elf32_be:
        return f(llvm::cast<llvm::object::ELF32BEObjectFile>(*image.object));
    }
    CORVANE_FAIL("Unhandled ELF file format");
}

/// Throws exception_t unless the symbol's table entry lies inside the image: several LLVM symbol
/// queries end the process on an unreadable entry instead of returning an error.
void check_symbol_readable(const file_t& image, const llvm::object::SymbolRef& symbol, const std::string& log_name);

/// Throws exception_t unless LLVM can walk the relocations of the section without ending the
/// process: a REL or RELA table with the entry size of its class, inside the image, linked to an
/// existing section.
void check_relocations_readable(const file_t& image,
                                const llvm::object::SectionRef& section,
                                const std::string& log_name);

}
