#pragma once

#include <cstdint>

namespace corvane {

/// A thread of a capture, unique across the capture even where the kernel reused its id.
enum class unique_thread_id_t : std::uint64_t {
    idle = 0,
    system_wide = ~std::uint64_t{0},
};

}
