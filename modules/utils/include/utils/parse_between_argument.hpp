#pragma once

#include "utils/options.hpp"

#include <string_view>

namespace corvane::trelvis {

/// One "--between" value, "[from]-[to]" in nanoseconds since capture start, into range. Only the
/// first acceptable window is kept; rejected values are logged as warnings.
void parse_between_argument(std::string_view value, between_range_t& range);

}
