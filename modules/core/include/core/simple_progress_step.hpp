#pragma once

#include <cstdint>
#include <ostream>

namespace corvane {

/// Progress steps of a job with one phase worth reporting.
enum class simple_progress_step_t : std::uint8_t {
    start = 0,
    active = 1,
    done = 2,
};

std::ostream& operator<<(std::ostream& os, simple_progress_step_t step);

}
