#pragma once

#include "core/executor_interface.hpp"

#include <cstdint>

namespace corvane::analysis::report {

/// The command-line choices that shape a report's tables when they are asked for.
struct call_paths_options_t {
    /// A metric sample nested deeper than this is counted, not attributed.
    std::int64_t metric_nesting_threshold = 1;
    /// Attribute samples to inlined subroutines rather than to the functions they are in.
    bool use_inlines = false;
    /// Where the threads' tables are built side by side; without one (or with one of
    /// concurrency 1) they are built one after another on the calling thread. The tables are
    /// the same either way.
    executor_interface_t* executor = nullptr;
};

}
