/*
 * Picks the executable ELF sections of an image. Named, non-empty candidates are range-checked and
 * then compete for their address in an ordered map, and the winners go into a table keyed by
 * section index. The check comes before the contest, so even a section that would lose its address
 * ends the extraction when its range is bad.
 */
#include "extract_sections.hpp"

#include "elfdwarf/exception.hpp"

#include <llvm/BinaryFormat/ELF.h>

#include <limits>
#include <map>

namespace corvane::elfdwarf::detail {

namespace {

bool is_executable(const section_record_t& record)
{
    return (record.section().getFlags() & llvm::ELF::SHF_EXECINSTR) != 0;
}

/// Sections without file contents are given zero bytes; the others must lie inside the image.
void check_file_range(const file_t& image, const section_record_t& record, llvm::StringRef name)
{
    if (!record.has_file_contents()) {
        // Compared by subtraction because address plus size could itself wrap.
        if (record.size() > std::numeric_limits<std::uint64_t>::max() - record.address()) {
            throw exception_t("Executable section " + name.str() + " reaches past the end of the address space",
                              image_name_for_log(image.image()));
        }
        return;
    }
    const std::uint64_t size = image.data.size();
    const std::uint64_t offset = record.file_offset();
    // Testing offset first keeps size - offset from wrapping. In a 0x1000-byte image, a section at
    // offset 0xf00 may have at most 0x100 bytes.
    if (offset > size || record.size() > size - offset
        || record.size() > std::numeric_limits<std::uint64_t>::max() - record.address()) {
        throw exception_t("Executable section " + name.str() + " lies outside the image file",
                          image_name_for_log(image.image()));
    }
}

}

section_table_t extract_sections(const file_t& image, bool is_kernel_module)
{
    struct kept_t {
        section_record_t record;
        bool is_text;
    };
    std::map<std::uint64_t, kept_t> by_address;
    for (const llvm::object::SectionRef& section : image.object->sections()) {
        auto name = section.getName();
        if (!name) {
            // An llvm::Expected error has to be consumed, or builds with LLVM's error checks
            // abort.
            llvm::consumeError(name.takeError());
            continue;
        }
        if (section.getSize() == 0) {
            continue;
        }
        section_record_t record(image, section);
        const bool is_text = *name == ".text";
        if (!is_executable(record) || (is_kernel_module && !is_text)) {
            continue;
        }
        check_file_range(image, record, *name);
        auto [it, inserted] = by_address.try_emplace(record.address(), kept_t {record, is_text});
        // An earlier .text stays and anything else gives way: .init then .text at one address
        // keeps .text, .init then .fini keeps .fini.
        if (!inserted && !it->second.is_text) {
            it->second = kept_t {record, is_text};
        }
    }
    section_table_t table;
    table.reserve(by_address.size());
    for (const auto& [address, kept] : by_address) {
        table.emplace(kept.record.index(), kept.record);
    }
    return table;
}

}
