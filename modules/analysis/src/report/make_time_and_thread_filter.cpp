/*
 * Turns id, name and time options into the set of threads a report covers, together with the time
 * span of those threads. A process is judged by its upid, pid and name, then its threads by their
 * utid, tid and name, and both verdicts are combined into one decision per thread. In the id maps
 * a true value excludes the key and a false value includes it.
 */
#include "analysis/report/make_time_and_thread_filter.hpp"

#include <algorithm>
#include <limits>

namespace corvane::analysis::report {

namespace {

struct selection_t {
    bool excluded = false;
    bool included = false;
};

// A key without an entry leaves the selection as it is, so the calls for the two ids of one thread
// or process add up, and both flags can end up set.
template <typename Map, typename Key>
void apply_id_filter(const Map& filters, Key key, selection_t& selection)
{
    const auto it = filters.find(key);
    if (it == filters.end()) {
        return;
    }
    if (it->second) {
        selection.excluded = true;
    }
    else {
        selection.included = true;
    }
}

template <typename Map>
bool has_including_entry(const Map& filters)
{
    return std::any_of(filters.begin(), filters.end(), [](const auto& entry) { return !entry.second; });
}

}

time_and_thread_filter_t make_time_and_thread_filter(const model::generic_process_model_t& process_model,
                                                     time_and_thread_filter_options_t options)
{
    // One including entry or name filter switches off the default of taking each thread that is
    // not excluded. Excluding entries alone, such as {7: true}, leave that default on.
    const bool positive_selectors = has_including_entry(options.pid_filters) || has_including_entry(options.tid_filters)
                                    || has_including_entry(options.upid_filters)
                                    || has_including_entry(options.utid_filters) || !options.pid_name_filters.empty()
                                    || !options.tid_name_filters.empty();

    time_and_thread_filter_t result;
    std::int64_t earliest_first_seen = std::numeric_limits<std::int64_t>::max();
    std::int64_t latest_last_seen = -1;

    for (const auto& [upid, process] : process_model.get_processes()) {
        selection_t process_selection;
        apply_id_filter(options.upid_filters, static_cast<std::uint64_t>(upid), process_selection);
        apply_id_filter(options.pid_filters, process.pid, process_selection);
        for (const auto& matches : options.pid_name_filters) {
            if (matches(process.name)) {
                process_selection.included = true;
            }
        }

        for (const auto& [utid, thread] : process.threads) {
            // A life that only touches the window is outside it: with from = 100, a last_time of
            // 100 is skipped and 101 is kept. A negative from sets no lower bound.
            if ((options.from >= 0 && thread.last_time <= options.from)
                || (options.to != time_and_thread_filter_t::no_upper_bound && thread.first_time >= options.to)) {
                continue;
            }
            selection_t thread_selection;
            apply_id_filter(options.utid_filters, static_cast<std::uint64_t>(utid), thread_selection);
            apply_id_filter(options.tid_filters, thread.tid, thread_selection);
            // A name can include a thread, but never one that an id excludes.
            for (const auto& matches : options.tid_name_filters) {
                if (matches(thread.name)) {
                    thread_selection.included = !thread_selection.excluded;
                    break;
                }
            }

            // An included thread is taken even out of an excluded process, while an included
            // process brings its threads along except the excluded ones.
            const bool selected = thread_selection.included
                                  || (process_selection.included && !thread_selection.excluded)
                                  || (!positive_selectors && !process_selection.excluded
                                      && !thread_selection.excluded);
            if (selected) {
                result.selected_threads.insert(utid);
                earliest_first_seen = std::min(earliest_first_seen, thread.first_time);
                latest_last_seen = std::max(latest_last_seen, thread.last_time);
            }
        }
    }

    // The span comes from the selected threads, not from the options: a thread living from 50 to
    // 300 gives 50 and 300 for a window of 100 to 200. With no thread selected, from stays at the
    // int64_t maximum and to at -1.
    result.from = earliest_first_seen;
    result.to = latest_last_seen;
    return result;
}

}
