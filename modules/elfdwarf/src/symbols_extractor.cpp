/*
 * Turns the symbol tables of an ELF image into function candidates and lists of mapping symbols
 * per section, both ordered by address. The header of each table is checked before LLVM walks its
 * entries, and the counts from that check also size the result. PLT symbols are added first, then
 * the static table, then the dynamic one; the stable sort relies on this order for equal
 * addresses. Cancellation is polled for each PLT entry and each table symbol and ends the run with
 * an exception.
 */
#include "symbols_extractor.hpp"

#include "elf_dispatch.hpp"

#include "elfdwarf/cancel_exception.hpp"
#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <llvm/BinaryFormat/ELF.h>
#include <llvm/Demangle/Demangle.h>

#include <algorithm>

namespace corvane::elfdwarf::detail {

using analysis::images::instruction_family_t;

namespace {

void poll(const std::function<bool()>& is_cancelled)
{
    if (is_cancelled()) {
        throw_cancelled();
    }
}

/// Entries of the first symbol table of the given type, after checking that the table lies
/// inside the image with the entry size of its class: LLVM walks it by its header's size.
std::uint64_t checked_symbol_count(const file_t& image, std::uint32_t table_type, const std::string& log_name)
{
    // The lambda is instantiated for the image's own ELF class, so the entry size is 24 bytes for
    // 64-bit images and 16 for 32-bit ones.
    return with_elf_object(image, [&](const auto& elf) -> std::uint64_t {
        using symbol_type = typename std::remove_cvref_t<decltype(elf)>::Elf_Sym;
        auto sections = elf.getELFFile().sections();
        if (!sections) {
            throw exception_t(llvm::toString(sections.takeError()), log_name);
        }
        for (const auto& header : *sections) {
            if (header.sh_type != table_type) {
                continue;
            }
            const std::uint64_t file_size = image.data.size();
            const std::uint64_t offset = header.sh_offset;
            const std::uint64_t size = header.sh_size;
            // Subtracting instead of adding keeps a huge size from wrapping, and testing the
            // offset first keeps the subtraction from going below zero. In a file of 1000 bytes,
            // offset 900 with size 120 fails, as only 100 bytes are left.
            if (header.sh_entsize != sizeof(symbol_type) || offset > file_size || size > file_size - offset) {
                throw exception_t(std::string(table_type == llvm::ELF::SHT_DYNSYM ? "Dynamic symbol" : "Symbol")
                                      + " table lies outside the image file or has a bad entry size",
                                  log_name);
            }
            return size / sizeof(symbol_type);
        }
        return 0;
    });
}

void add_plt_symbols(const std::function<bool()>& is_cancelled,
                     const plt_section_and_symbols_t& plt,
                     std::vector<elf_symbol_t>& symbols)
{
    if (plt.prelude_size != 0) {
        CORVANE_CHECK(plt.section.has_value());
        symbols.emplace_back(*plt.section, ".plt", ".plt", plt.section->address(), plt.prelude_size, data_symbol_type);
    }
    if (plt.symbols.empty()) {
        return;
    }
    // The section may be absent only when there is neither a prelude nor an entry.
    CORVANE_CHECK(plt.section.has_value());
    const std::uint64_t section_end = plt.section->address() + plt.section->size();
    for (std::size_t i = 0; i < plt.symbols.size(); ++i) {
        poll(is_cancelled);
        const plt_entry_t& entry = plt.symbols[i];
        // An entry reaches to the next one and the last to the section's end: entries at 0x1020
        // and 0x1030 in a section ending at 0x1040 get 16 bytes each. The size is an unsigned
        // difference, so the entries must be in address order and start inside the section.
        const std::uint64_t next = i + 1 < plt.symbols.size() ? plt.symbols[i + 1].address : section_end;
        const std::uint64_t end = std::min(next, section_end);
        std::string name;
        std::string unmangled;
        auto symbol_name = entry.symbol.getName();
        if (symbol_name) {
            name = symbol_name->str();
        }
        else {
            // LLVM requires an error to be consumed before it is destroyed; the entry goes on with
            // an empty name and ends up as "@plt".
            llvm::consumeError(symbol_name.takeError());
        }
        if (!name.empty()) {
            unmangled = llvm::demangle(name);
            // The comparison needs the name without its suffix, which is added later. _Z3foov
            // becomes "foo() (plt)", while puts, which does not demangle, becomes "puts@plt".
            unmangled += unmangled != name ? " (plt)" : "@plt";
        }
        name += "@plt";
        symbols.emplace_back(*plt.section, std::move(name), std::move(unmangled), entry.address, end - entry.address,
                             data_symbol_type);
    }
}

}

// Only the letter after the prefix counts and the rest is ignored, so "$t" and "$t.1" both give
// t32. Without a known prefix the letter stays 0 and falls to the default.
std::optional<instruction_family_t> mapping_symbol_family(std::string_view name)
{
    char letter = 0;
    if (name.size() >= 2 && name[0] == '$') {
        letter = name[1];
    }
    else if (name.size() >= 7 && name.substr(0, 6) == "__dl_$") {
        letter = name[6];
    }
    switch (letter) {
    case 'd':
        return instruction_family_t::data;
    case 'a':
        return instruction_family_t::a32;
    case 'x':
    case 'c':
        return instruction_family_t::a64;
    case 't':
        return instruction_family_t::t32;
    default:
        return std::nullopt;
    }
}

extracted_symbols_t symbols_extractor_t::extract(const std::function<bool()>& is_cancelled,
                                                 const file_t& symbol_image,
                                                 const section_table_t& sections,
                                                 const plt_section_and_symbols_t& plt_section_and_symbols,
                                                 bool only_text)
{
    const std::string log_name = image_name_for_log(symbol_image.image());
    const std::uint64_t static_count = checked_symbol_count(symbol_image, llvm::ELF::SHT_SYMTAB, log_name);
    const std::uint64_t dynamic_count = checked_symbol_count(symbol_image, llvm::ELF::SHT_DYNSYM, log_name);

    extracted_symbols_t result;
    // Both counts are backed by table bytes inside the image, so the reservation is bounded by it.
    result.symbols.reserve(static_count + dynamic_count + (plt_section_and_symbols.prelude_size != 0 ? 1 : 0)
                           + plt_section_and_symbols.symbols.size());
    add_plt_symbols(is_cancelled, plt_section_and_symbols, result.symbols);

    std::unordered_map<std::uint64_t, std::vector<mapping_symbol_t>> mapping_lists;
    const auto take = [&](const llvm::object::ELFSymbolRef& symbol) {
        poll(is_cancelled);
        // Comes before the first read of the symbol's own fields.
        check_symbol_readable(symbol_image, symbol, log_name);
        if (symbol.getELFType() == llvm::ELF::STT_SECTION) {
            return;
        }
        auto section = symbol.getSection();
        if (!section) {
            throw exception_t(llvm::toString(section.takeError()), log_name);
        }
        // LLVM gives the end iterator for a symbol without a section, such as an undefined one; it
        // must not be dereferenced for the lookup below.
        if (*section == symbol_image.object->section_end()) {
            return;
        }
        // The index comes from the symbol image, so the table must number its sections the same
        // way.
        const auto found = sections.find((*section)->getIndex());
        if (found == sections.end()) {
            return;
        }
        const section_record_t& record = found->second;
        if (only_text) {
            auto section_name = record.section().getName();
            if (!section_name) {
                llvm::consumeError(section_name.takeError());
                return;
            }
            if (*section_name != ".text") {
                return;
            }
        }
        auto name = symbol.getName();
        if (!name) {
            throw exception_t(llvm::toString(name.takeError()), log_name);
        }
        auto address = symbol.getAddress();
        if (!address) {
            throw exception_t(llvm::toString(address.takeError()), log_name);
        }
        // Must precede the type test: mapping symbols normally have no type and would be dropped
        // there as not being functions.
        if (const auto family = mapping_symbol_family(*name)) {
            mapping_lists[record.index()].push_back(mapping_symbol_t {*address, *family});
            return;
        }
        if (symbol.getELFType() != llvm::ELF::STT_FUNC || *name == "__switch$$"
            || (symbol.getBinding() == llvm::ELF::STB_WEAK && *address == 0)) {
            return;
        }
        result.symbols.emplace_back(record, symbol, log_name);
    };
    // The count is 0 for a missing table as well as an empty one, and neither is walked.
    if (static_count != 0) {
        for (const llvm::object::SymbolRef& symbol : symbol_image.object->symbols()) {
            take(llvm::object::ELFSymbolRef(symbol));
        }
    }
    if (dynamic_count != 0) {
        const auto& elf_object = llvm::cast<llvm::object::ELFObjectFileBase>(*symbol_image.object);
        for (const llvm::object::ELFSymbolRef& symbol : elf_object.getDynamicSymbolIterators()) {
            take(symbol);
        }
    }
    std::stable_sort(result.symbols.begin(), result.symbols.end(), [](const elf_symbol_t& a, const elf_symbol_t& b) {
        return a.address < b.address;
    });
    result.mapping_symbols.reserve(mapping_lists.size());
    for (auto& [index, list] : mapping_lists) {
        std::stable_sort(list.begin(), list.end(), [](const mapping_symbol_t& a, const mapping_symbol_t& b) {
            return a.address < b.address;
        });
        result.mapping_symbols.emplace(index, mapping_symbol_list_t {std::move(list), 0});
    }
    return result;
}

}
