#pragma once

#include "elfdwarf/file.hpp"

#include <llvm/Object/ELFObjectFile.h>

#include <cstdint>
#include <unordered_map>

namespace corvane::elfdwarf::detail {

/// One section of an image: the image it belongs to and LLVM's reference to it.
class section_record_t {
public:
    /// Throws exception_t "section_record_t instantiated with nullptr section" for a reference
    /// without an object file.
    section_record_t(const file_t& image, llvm::object::SectionRef section);

    const file_t& image() const noexcept { return *image_; }
    llvm::object::ELFSectionRef section() const noexcept { return section_; }
    std::uint64_t index() const noexcept { return section_.getIndex(); }
    std::uint64_t address() const noexcept { return section_.getAddress(); }
    std::uint64_t size() const noexcept { return section_.getSize(); }
    std::uint64_t file_offset() const noexcept { return section_.getOffset(); }
    std::uint32_t type() const noexcept { return section_.getType(); }
    /// The section has bytes in the file (its ELF type has bit 0 set, as SHT_PROGBITS has).
    bool has_file_contents() const noexcept { return (type() & 1U) != 0; }

private:
    const file_t* image_;
    llvm::object::ELFSectionRef section_;
};

/// The executable sections of an image by ELF section index.
using section_table_t = std::unordered_map<std::uint64_t, section_record_t>;

}
