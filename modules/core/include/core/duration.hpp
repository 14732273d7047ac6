#pragma once

#include <cstdint>
#include <ostream>

namespace corvane::logging {

/// Writes nanoseconds as seconds, a point and nine digits ("1.500000000").
std::ostream& write_duration(std::ostream& os, std::uint64_t nanoseconds);

/// As write_duration, with a leading "-" for negative values.
std::ostream& write_signed_duration(std::ostream& os, std::int64_t nanoseconds);

}
