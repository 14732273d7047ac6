#pragma once

#include "analysis/model/generic_process_model.hpp"
#include "analysis/report/time_and_thread_filter.hpp"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

/// The process and thread selection of the command line, and its time window.
struct time_and_thread_filter_options_t {
    /// True when the expression matches the whole name.
    using name_matcher_t = std::function<bool(std::string_view)>;

    std::vector<name_matcher_t> pid_name_filters;
    std::vector<name_matcher_t> tid_name_filters;
    /// Id -> excluded ("!id") or included.
    std::unordered_map<std::int32_t, bool> pid_filters;
    std::unordered_map<std::int32_t, bool> tid_filters;
    std::unordered_map<std::uint64_t, bool> upid_filters;
    std::unordered_map<std::uint64_t, bool> utid_filters;
    /// The window that threads must overlap; -1 and the largest value when none was given.
    std::int64_t from = -1;
    std::int64_t to = time_and_thread_filter_t::no_upper_bound;
};

/// The threads of the model that the options select. The window of the result is the raw extent
/// of those threads: from their earliest first-seen time to their latest last-seen time (from
/// above to when none is selected).
time_and_thread_filter_t make_time_and_thread_filter(const model::generic_process_model_t& process_model,
                                                     time_and_thread_filter_options_t options);

}
