#pragma once

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// A CPU (core) number as the capture's records give it.
using device_no_t = std::uint32_t;

}
