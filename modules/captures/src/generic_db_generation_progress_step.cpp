/*
 * Streams a progress step as its name, or as the type name with the number when no enumerator
 * matches.
 */
#include "captures/generic_db_generation_progress_step.hpp"

namespace corvane::captures {

std::ostream& operator<<(std::ostream& os, generic_db_generation_progress_step_t step)
{
    using enum generic_db_generation_progress_step_t;
    switch (step) {
        case start: return os << "start";
        case pass_one: return os << "pass_one";
        case indexing: return os << "indexing";
        case pass_two: return os << "pass_two";
        case done: return os << "done";
    }
    // Without the cast, this operator would call itself for the same value.
    return os << "generic_db_generation_progress_step_t(" << static_cast<std::uint32_t>(step) << ')';
}

}
