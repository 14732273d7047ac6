/*
 * Builds the record of one candidate function, either from ready-made values or from an ELF
 * symbol, and derives its section and file offsets from its address.
 */
#include "elf_symbol.hpp"

#include "elfdwarf/exception.hpp"

#include <llvm/Demangle/Demangle.h>

#include <utility>

namespace corvane::elfdwarf::detail {

// file_offset is computed from the member section_offset, so that member must stay declared before
// it. Address 0x1150 in a section at address 0x1000 and file offset 0x400 gives section offset
// 0x150 and file offset 0x550. thumb keeps its default of false.
elf_symbol_t::elf_symbol_t(section_record_t section_record,
                           std::string symbol_name,
                           std::string symbol_unmangled_name,
                           std::uint64_t symbol_address,
                           std::uint64_t symbol_size,
                           std::uint8_t symbol_type)
    : section(section_record),
      name(std::move(symbol_name)),
      unmangled_name(std::move(symbol_unmangled_name)),
      address(symbol_address),
      size(symbol_size),
      section_offset(symbol_address - section_record.address()),
      file_offset(section_offset + section_record.file_offset()),
      type(symbol_type)
{
}

elf_symbol_t::elf_symbol_t(section_record_t section_record,
                           const llvm::object::ELFSymbolRef& symbol,
                           const std::string& log_name)
    : section(section_record)
{
    auto symbol_address = symbol.getAddress();
    if (!symbol_address) {
        throw exception_t(llvm::toString(symbol_address.takeError()), log_name);
    }
    address = *symbol_address;
    size = symbol.getSize();
    section_offset = address - section.address();
    file_offset = section_offset + section.file_offset();
    auto symbol_type = symbol.getType();
    if (!symbol_type) {
        throw exception_t(llvm::toString(symbol_type.takeError()), log_name);
    }
    type = static_cast<std::uint8_t>(*symbol_type);
    auto symbol_name = symbol.getName();
    if (symbol_name) {
        name = symbol_name->str();
    }
    else {
        llvm::consumeError(symbol_name.takeError());
    }
    // A nameless symbol keeps both names empty.
    if (!name.empty()) {
        unmangled_name = llvm::demangle(name);
    }
    // LLVM clears the lowest bit of an ARM function's address, so the Thumb state has to come from
    // the flags; unreadable flags leave it false.
    auto flags = symbol.getFlags();
    if (flags) {
        thumb = (*flags & llvm::object::SymbolRef::SF_Thumb) != 0;
    }
    else {
        llvm::consumeError(flags.takeError());
    }
}

}
