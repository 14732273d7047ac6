/*
 * Walks an object's sections before LLVM's DWARF code does and throws for compressed sizes that
 * are implausible and for relocations or symbols that can't be read.
 */
#include "debug_section_checks.hpp"

#include "elf_dispatch.hpp"

#include "elfdwarf/exception.hpp"

#include <llvm/BinaryFormat/ELF.h>

namespace corvane::elfdwarf::detail {

namespace {

// Well above what zlib or zstd reach on debug information.
constexpr std::uint64_t max_expansion = 2048;
// Leaves room for small sections: a payload of 10 bytes may claim up to 10 * 2048 + 65536 = 86016
// bytes.
constexpr std::uint64_t expansion_slack = 1 << 16;

}

void check_debug_sections(const file_t& file, const std::string& log_name)
{
    with_elf_object(file, [&](const auto& elf) {
        using elf_type = std::remove_cvref_t<decltype(elf)>;
        using chdr_type = typename elf_type::Elf_Chdr;
        const auto& elf_file = elf.getELFFile();
        auto headers = elf_file.sections();
        if (!headers) {
            throw exception_t(llvm::toString(headers.takeError()), log_name);
        }
        for (const llvm::object::SectionRef& section : elf.sections()) {
            // For ELF objects LLVM's section reference holds a pointer to the section header,
            // which gives access to the raw fields.
            const auto& header = *reinterpret_cast<const typename elf_type::Elf_Shdr*>(section.getRawDataRefImpl().p);
            // SHT_NOBITS sections occupy no bytes in the file, so there is no compression header
            // to read.
            if ((header.sh_flags & llvm::ELF::SHF_COMPRESSED) != 0 && header.sh_type != llvm::ELF::SHT_NOBITS) {
                auto contents = elf_file.getSectionContents(header);
                if (!contents) {
                    throw exception_t(llvm::toString(contents.takeError()), log_name);
                }
                // The header may be read only if the contents are long enough to hold it.
                if (contents->size() >= sizeof(chdr_type)) {
                    const auto* chdr = reinterpret_cast<const chdr_type*>(contents->data());
                    const std::uint64_t payload = contents->size() - sizeof(chdr_type);
                    if (static_cast<std::uint64_t>(chdr->ch_size) > payload * max_expansion + expansion_slack) {
                        throw exception_t("Compressed section at index " + std::to_string(section.getIndex())
                                              + " claims more bytes than its data can hold",
                                          log_name);
                    }
                }
            }
            if (header.sh_type != llvm::ELF::SHT_REL && header.sh_type != llvm::ELF::SHT_RELA) {
                continue;
            }
            // Has to come before the loop, which walks the table this call checks.
            check_relocations_readable(file, section, log_name);
            for (const llvm::object::RelocationRef& relocation : section.relocations()) {
                const llvm::object::symbol_iterator symbol = relocation.getSymbol();
                // symbol_end stands for a relocation without a symbol, which leaves nothing to
                // look up.
                if (symbol != elf.symbol_end()) {
                    check_symbol_readable(file, *symbol, log_name);
                }
            }
        }
    });
}

}
