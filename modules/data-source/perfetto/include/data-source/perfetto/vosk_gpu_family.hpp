#pragma once

#include <cstdint>

namespace corvane::ds::perfetto {

/// The capture's GPU family (0 to 6): it picks the stream track of each kind of hardware queue.
/// 0 is no known GPU; 1 to 4 behave alike.
using vosk_gpu_family_t = std::uint32_t;

}
