/*
 * Maps an instruction family to its fixed lowercase name, a string literal the caller need not
 * free.
 */
#include "image_metadata/instruction_family.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::images {

const char* instruction_family_name(instruction_family_t family)
{
    switch (family) {
        case instruction_family_t::none: return "none";
        case instruction_family_t::data: return "data";
        case instruction_family_t::a32: return "a32";
        case instruction_family_t::a64: return "a64";
        case instruction_family_t::t32: return "t32";
    }
    // Reached only by a value outside the cases above.
    CORVANE_FAIL("Unexpected instruction_family_t");
}

}
