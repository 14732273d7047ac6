#pragma once

#include <cstdint>

namespace corvane::ds::perfetto {

/// The GPU family of a capture (0 to 6): it decides which stream track a kind of hardware queue
/// lies on.
using vosk_gpu_family_t = std::uint32_t;

}
