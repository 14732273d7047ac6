/*
 * Translates an ELF machine number into the architecture value used for image metadata.
 */
#include "elf_architecture.hpp"

#include <llvm/BinaryFormat/ELF.h>

namespace corvane::elfdwarf::detail {

using analysis::images::image_architecture_t;

// For example, 183 (EM_AARCH64) gives aarch64, while 3 (EM_386) reaches the default and gives
// unknown.
image_architecture_t architecture_of(std::uint16_t machine)
{
    // e_machine of 32-bit A32/T32 images.
    constexpr std::uint16_t elf_machine_aarch32 = 40;
    switch (machine) {
    case elf_machine_aarch32:
        return image_architecture_t::aarch32;
    case llvm::ELF::EM_AARCH64:
        return image_architecture_t::aarch64;
    case llvm::ELF::EM_X86_64:
        return image_architecture_t::x86_64;
    default:
        return image_architecture_t::unknown;
    }
}

}
