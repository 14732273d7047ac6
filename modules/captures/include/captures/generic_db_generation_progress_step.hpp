#pragma once

#include <cstdint>
#include <ostream>

namespace corvane::captures {

/// The steps of database generation as the user sees them.
enum class generic_db_generation_progress_step_t : std::uint32_t {
    start = 0,
    pass_one = 1,
    indexing = 2,
    pass_two = 3,
    done = 4,
};

std::ostream& operator<<(std::ostream& os, generic_db_generation_progress_step_t step);

}
