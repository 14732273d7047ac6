/*
 * Checks single symbols and relocation sections against the ELF file's own tables and throws
 * exception_t with the image's log name when an entry can't be read.
 */
#include "elf_dispatch.hpp"

#include "elfdwarf/exception.hpp"

#include <llvm/BinaryFormat/ELF.h>

namespace corvane::elfdwarf::detail {

void check_symbol_readable(const file_t& image, const llvm::object::SymbolRef& symbol, const std::string& log_name)
{
    with_elf_object(image, [&](const auto& elf) {
        auto entry = elf.getSymbol(symbol.getRawDataRefImpl());
        if (!entry) {
            throw exception_t(llvm::toString(entry.takeError()), log_name);
        }
    });
}

void check_relocations_readable(const file_t& image,
                                const llvm::object::SectionRef& section,
                                const std::string& log_name)
{
    with_elf_object(image, [&](const auto& elf) {
        using elf_type = typename std::remove_cvref_t<decltype(elf)>::Elf_Shdr;
        using rel_type = typename std::remove_cvref_t<decltype(elf)>::Elf_Rel;
        using rela_type = typename std::remove_cvref_t<decltype(elf)>::Elf_Rela;
        const auto* header = reinterpret_cast<const elf_type*>(section.getRawDataRefImpl().p);
        // Any other section type gets 0, which the test below rejects.
        const std::uint64_t entry_size = header->sh_type == llvm::ELF::SHT_REL ? sizeof(rel_type)
            : header->sh_type == llvm::ELF::SHT_RELA                          ? sizeof(rela_type)
                                                                              : 0;
        const std::uint64_t file_size = image.data.size();
        const std::uint64_t offset = header->sh_offset;
        const std::uint64_t size = header->sh_size;
        // If the section table can't be read, the count stays 0 and every sh_link fails the test.
        // The error is consumed because LLVM doesn't allow dropping one unhandled.
        auto sections = elf.getELFFile().sections();
        const std::uint64_t section_count = sections ? sections->size() : 0;
        if (!sections) {
            llvm::consumeError(sections.takeError());
        }
        // Subtracting after offset is known to fit avoids an overflow in offset + size: in a file
        // of 1000 bytes, offset 900 with size 200 fails as 200 > 100.
        if (entry_size == 0 || header->sh_entsize != entry_size || offset > file_size || size > file_size - offset
            || header->sh_link >= section_count) {
            throw exception_t("Relocation section at index " + std::to_string(section.getIndex()) + " is damaged",
                              log_name);
        }
    });
}

}
