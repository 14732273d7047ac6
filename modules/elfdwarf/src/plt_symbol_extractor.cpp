/*
 * Gives PLT stubs their symbol names by joining two views of the image on the address of the GOT
 * slot: the instruction analysis tells which slot a stub uses, and the jump-slot relocations tell
 * which symbol a slot belongs to. What lies before the first named stub is the prelude. Contents
 * that cannot be read end the extraction with an exception, while an image lacking a needed
 * section gets no names.
 */
#include "plt_symbol_extractor.hpp"

#include "elf_dispatch.hpp"

#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/Object/ELFObjectFile.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace corvane::elfdwarf::detail {

namespace {

// The relocation type that marks a jump slot on this architecture, or nothing, which makes extract
// give up.
std::optional<std::uint64_t> jump_slot_type(const llvm::Triple& triple)
{
    // Of the registered targets only AArch32 is 32-bit besides x86.
    if (triple.isArch32Bit() && triple.getArch() != llvm::Triple::x86) {
        return 22;
    }
    switch (triple.getArch()) {
    case llvm::Triple::aarch64:
    case llvm::Triple::aarch64_be:
        return 1026;
    case llvm::Triple::x86:
    case llvm::Triple::x86_64:
        return 7;
    default:
        return std::nullopt;
    }
}

}

plt_section_and_symbols_t plt_symbol_extractor_t::extract(const llvm::Triple& triple,
                                                          const llvm::MCInstrAnalysis& instr_analysis,
                                                          const file_t& image,
                                                          bool is_kernel_module)
{
    plt_section_and_symbols_t result;
    const std::optional<std::uint64_t> slot_type = jump_slot_type(triple);
    // The section stays unset here even when the image has a .plt.
    if (is_kernel_module || !slot_type) {
        return result;
    }
    const std::string log_name = image_name_for_log(image.image());
    std::optional<llvm::object::SectionRef> relocations;
    bool got_plt = false;
    for (const llvm::object::SectionRef& section : image.object->sections()) {
        auto name = section.getName();
        if (!name) {
            throw exception_t(llvm::toString(name.takeError()), log_name);
        }
        if (*name == ".plt") {
            result.section.emplace(image, section);
        }
        else if (*name == ".rela.plt" || *name == ".rel.plt") {
            relocations = section;
        }
        else if (*name == ".got.plt") {
            got_plt = true;
        }
        if (result.section && relocations && got_plt) {
            break;
        }
    }
    // Executable sections are checked with the section table; a .plt without the flag is not.
    if (result.section &&
        result.section->size() > std::numeric_limits<std::uint64_t>::max() - result.section->address()) {
        // Refusing such a size keeps section_end below from wrapping: at address
        // 0xFFFFFFFFFFFFF000 a size of 0x2000 is too large, as the limit there is 0xFFF.
        throw exception_t("Section .plt reaches past the end of the address space", log_name);
    }
    if (!result.section || !relocations || !got_plt) {
        // Without all three sections no stub can be named, so the whole .plt counts as prelude.
        result.prelude_size = result.section ? result.section->size() : 0;
        return result;
    }
    const section_record_t& plt = *result.section;
    auto contents = plt.section().getContents();
    if (!contents) {
        throw exception_t(llvm::toString(contents.takeError()), log_name);
    }
    const std::uint64_t section_start = plt.address();
    const std::uint64_t section_end = section_start + plt.size();
    const auto entries = instr_analysis.findPltEntries(section_start, llvm::arrayRefFromStringRef(*contents), triple);
    std::unordered_map<std::uint64_t, std::uint64_t> entry_by_slot;
    entry_by_slot.reserve(entries.size());
    for (const auto& entry : entries) {
        CORVANE_CHECK(entry.first >= section_start);
        CORVANE_CHECK(entry.first < section_end);
        // The first stub found for a slot wins; a later one with the same slot is dropped.
        entry_by_slot.try_emplace(entry.second, entry.first);
    }
    // Must precede the loop, whose relocation accessors return plain values and cannot pass on a
    // read error.
    check_relocations_readable(image, *relocations, log_name);
    for (const llvm::object::RelocationRef& relocation : relocations->relocations()) {
        if (relocation.getType() != *slot_type) {
            continue;
        }
        const auto found = entry_by_slot.find(relocation.getOffset());
        const llvm::object::symbol_iterator symbol = relocation.getSymbol();
        if (found == entry_by_slot.end() || symbol == image.object->symbol_end()) {
            continue;
        }
        result.symbols.push_back(plt_entry_t {*symbol, found->second});
    }
    std::stable_sort(result.symbols.begin(), result.symbols.end(), [](const plt_entry_t& a, const plt_entry_t& b) {
        return a.address < b.address;
    });
    if (result.symbols.empty()) {
        result.prelude_size = plt.size();
    }
    else {
        const std::uint64_t prelude_end = result.symbols.front().address;
        CORVANE_CHECK(prelude_end <= section_end);
        // With .plt at 0x1000 and the first named stub at 0x1020 this gives 0x20; unnamed stubs
        // ahead of it count as well.
        result.prelude_size = prelude_end - section_start;
    }
    return result;
}

}
