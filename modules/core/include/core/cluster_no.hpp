#pragma once

#include <cstdint>

namespace corvane {

/// A CPU cluster's number within one machine.
using cluster_no_t = std::uint32_t;

}
