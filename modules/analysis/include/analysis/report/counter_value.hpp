#pragma once

#include <cstdint>

namespace corvane {

/// One counter value of a report row. A row and the report totals are contiguous spans of them,
/// the value at index i belonging to raw column i.
using counter_value_t = std::uint64_t;

}
