/*
 * Turns the parsed command line into the filter that decides which threads and which time span a
 * report covers. The name, process and thread filters are copied into the option set and handed to
 * make_time_and_thread_filter together with the process model. The from and to that come back are
 * then narrowed or widened here into the final half-open window, in which from is included and to
 * is not.
 */
#include "utils/build_output_filter.hpp"

#include "analysis/report/make_time_and_thread_filter.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

namespace corvane::trelvis {

namespace {

std::vector<analysis::report::time_and_thread_filter_options_t::name_matcher_t> matchers_of(
    const name_filter_list_t& expressions)
{
    std::vector<analysis::report::time_and_thread_filter_options_t::name_matcher_t> matchers;
    matchers.reserve(expressions.size());
    for (const name_regex_t& expression : expressions) {
        // Each matcher holds its own copy of the expression, so it stays usable after the options
        // are gone; the copy shares the compiled form.
        matchers.emplace_back([expression](std::string_view name) { return expression.full_match(name); });
    }
    return matchers;
}

/// The end of a half-open window that still holds the instant t.
std::int64_t end_after(std::int64_t t)
{
    // The largest value is returned as it is, since adding 1 would overflow a signed integer.
    return t == std::numeric_limits<std::int64_t>::max() ? t : t + 1;
}

}

analysis::report::time_and_thread_filter_t build_output_filter(
    const analysis::model::generic_process_model_t& process_model,
    const options_t& options)
{
    analysis::report::time_and_thread_filter_options_t filter_options;
    filter_options.pid_name_filters = matchers_of(options.pid_name_filters);
    filter_options.tid_name_filters = matchers_of(options.tid_name_filters);
    filter_options.pid_filters = options.pid_filters;
    filter_options.tid_filters = options.tid_filters;
    filter_options.upid_filters = options.upid_filters;
    filter_options.utid_filters = options.utid_filters;
    if (options.between.set) {
        filter_options.from = options.between.from;
        filter_options.to = options.between.to;
    }

    analysis::report::time_and_thread_filter_t filter =
        analysis::report::make_time_and_thread_filter(process_model, std::move(filter_options));
    const std::int64_t earliest_first_seen = filter.from;
    const std::int64_t latest_last_seen = filter.to;
    if (options.between.set) {
        // Intersects the requested window with the observed one: for 100-900 and threads seen from
        // 250 to 600, the result is 250 to 601.
        filter.from = std::max(options.between.from, earliest_first_seen);
        filter.to = std::min(end_after(latest_last_seen), options.between.to);
    }
    else {
        filter.from = earliest_first_seen < 0 ? -1 : earliest_first_seen;
        filter.to = end_after(latest_last_seen);
    }
    return filter;
}

}
