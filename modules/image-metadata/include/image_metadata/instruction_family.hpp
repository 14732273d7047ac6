#pragma once

#include <cstdint>

namespace corvane::analysis::images {

/// The instruction set of one code region of a function, as stored in functions.bin.
enum class instruction_family_t : std::uint8_t {
    none = 0, ///< no recognised family: x86-64, other targets, or bytes not taken as whole instructions
    data = 1, ///< literal data inside code
    a32 = 2,  ///< AArch32 A32, 4 bytes an instruction
    a64 = 3,  ///< AArch64 A64, 4 bytes an instruction
    t32 = 4,  ///< AArch32 T32
};

/// The family's name as the developer tools print it; throws assertion_failure_t
/// "Unexpected instruction_family_t" for a value above 4.
const char* instruction_family_name(instruction_family_t family);

}
