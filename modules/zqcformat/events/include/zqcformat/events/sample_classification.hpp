#pragma once

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// Why a backtrace sample was taken.
enum class sample_classification_t : std::uint8_t {
    timer = 0,
    event = 1,
    context_switch = 2,
    metric = 3,
};

}
