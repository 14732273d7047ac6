/*
 * Prints a progress step by its name.
 */
#include "core/simple_progress_step.hpp"

namespace corvane {

std::ostream& operator<<(std::ostream& os, simple_progress_step_t step)
{
    switch (step) {
        case simple_progress_step_t::start: return os << "start";
        case simple_progress_step_t::active: return os << "active";
        case simple_progress_step_t::done: return os << "done";
    }
    // Reached only by a value that is no enumerator: 7 prints as "simple_progress_step_t(7)".
    return os << "simple_progress_step_t(" << static_cast<unsigned>(step) << ')';
}

}
