#pragma once

#include "utils/options.hpp"

#include <string_view>

namespace corvane::trelvis {

/// One "--pid" or "--tid" value: "[!]id" into ids, otherwise a name expression into names.
/// Throws assertion_failure_t for an empty or "!"-only value and boost::regex_error for a name
/// that does not compile; ignored values are only logged as warnings.
void parse_pid_tid_argument(std::string_view arg, pid_tid_filter_map_t& ids, name_filter_list_t& names);

}
