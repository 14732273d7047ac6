#pragma once

#include <cstdint>

namespace corvane::zqcformat::state {

/// Identifies a machine of the capture; the host is 0.
using vm_uid_t = std::uint64_t;

}
