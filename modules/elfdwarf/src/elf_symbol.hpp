#pragma once

#include "section_record.hpp"

#include <llvm/Object/ObjectFile.h>

#include <cstdint>
#include <string>

namespace corvane::elfdwarf::detail {

/// One candidate function of an image.
struct elf_symbol_t {
    elf_symbol_t() = delete;
    elf_symbol_t(section_record_t section_record,
                 std::string symbol_name,
                 std::string symbol_unmangled_name,
                 std::uint64_t symbol_address,
                 std::uint64_t symbol_size,
                 std::uint8_t symbol_type);

    /// Reads the ELF symbol (of the symbol image) placed in the image's section. Throws
    /// exception_t for an unreadable address or type; an unreadable name stays empty.
    elf_symbol_t(section_record_t section_record, const llvm::object::ELFSymbolRef& symbol, const std::string& log_name);

    section_record_t section;
    std::string name;
    std::string unmangled_name;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t section_offset = 0;
    std::uint64_t file_offset = 0;
    /// LLVM's symbol type: 5 function, 2 data.
    std::uint8_t type = 0;
    bool thumb = false;
};

inline constexpr std::uint8_t function_symbol_type = llvm::object::SymbolRef::ST_Function;
inline constexpr std::uint8_t data_symbol_type = llvm::object::SymbolRef::ST_Data;

}
