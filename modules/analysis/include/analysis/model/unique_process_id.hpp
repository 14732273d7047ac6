#pragma once

#include <cstdint>

namespace corvane {

/// A process of a capture, unique across the capture. Drawn from the same counter as the unique
/// thread ids, so no value names both a process and a thread.
enum class unique_process_id_t : std::uint64_t {};

}
