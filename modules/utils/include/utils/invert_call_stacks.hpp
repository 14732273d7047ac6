#pragma once

#include "analysis/report/call_paths_result.hpp"

#include <cstddef>

namespace corvane::trelvis {

/// Turns the call paths of every thread into one bottom-up tree under the system-wide thread
/// id: its first level holds the functions in which samples ended, the deeper levels their
/// callers; totals are computed over column_count columns.
void invert_call_stacks(analysis::report::call_paths_t& call_paths, std::size_t column_count);

}
