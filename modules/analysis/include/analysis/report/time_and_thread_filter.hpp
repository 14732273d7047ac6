#pragma once

#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <limits>
#include <unordered_set>

namespace corvane::analysis::report {

/// Which samples a report's tables count: those of the selected threads within [from, to), in
/// nanoseconds since capture start.
struct time_and_thread_filter_t {
    /// A from below 0 sets no lower bound, a to of the largest value no upper bound.
    static constexpr std::int64_t no_upper_bound = std::numeric_limits<std::int64_t>::max();

    std::unordered_set<unique_thread_id_t> selected_threads;
    std::int64_t from = -1;
    std::int64_t to = no_upper_bound;
};

}
