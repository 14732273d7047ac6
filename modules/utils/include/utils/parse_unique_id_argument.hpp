#pragma once

#include "utils/options.hpp"

#include <string_view>

namespace corvane::trelvis {

/// One "--upid" value, "[!][+]digits", into ids; returns whether it was added. Throws
/// assertion_failure_t for an empty or "!"-only value; other rejects are logged as warnings.
bool parse_upid_argument(std::string_view arg, unique_id_filter_map_t& ids);

/// One "--utid" value; the same rules as parse_upid_argument.
bool parse_utid_argument(std::string_view arg, unique_id_filter_map_t& ids);

}
