/*
 * Checks how a set of options and a process model become a thread selection and a time window. A
 * hand-built model of two processes and three threads goes into build_output_filter, and the tests
 * read from, to and selected_threads of the result. One test varies the recorded times and the
 * requested range, the other the name and id filters. Each call gets a freshly built model.
 */
#include "utils/build_output_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::model::generic_process_model_t;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// first_seen goes to thread 10 and last_seen to thread 11, so the two ends of the expected window
// come from different threads.
generic_process_model_t make_model(std::int64_t first_seen, std::int64_t last_seen)
{
    generic_process_model_t model;
    model.add_process(unique_process_id_t(1), 0, 123, "app");
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(10), 123, false, false, false, "app", first_seen, 500);
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(11), 124, false, false, false, "worker", 200, last_seen);
    model.add_process(unique_process_id_t(2), 0, 200, "app2");
    model.add_thread(unique_process_id_t(2), unique_thread_id_t(20), 200, false, false, false, "app2", 300, 400);
    return model;
}

std::vector<std::uint64_t> sorted_threads(const analysis::report::time_and_thread_filter_t& filter)
{
    std::vector<std::uint64_t> result;
    for (const unique_thread_id_t utid : filter.selected_threads) {
        result.push_back(static_cast<std::uint64_t>(utid));
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(build_output_filter, window_ends_just_after_the_last_seen_instant)
{
    struct case_t {
        const char* name;
        std::int64_t first_seen;
        std::int64_t last_seen;
        between_range_t between;
        std::int64_t from;
        std::int64_t to;
    };
    // The expected end is last_seen + 1: 900 gives 901. A last_seen of int64_max stays as it is,
    // since adding one would overflow. A requested range of 50 to 2000 is cut to 100 to 901.
    const std::vector<case_t> cases = {
        {"no window", 100, 900, {}, 100, 901},
        {"a negative first-seen time opens the window", -5, 900, {}, -1, 901},
        {"a thread alive at the end leaves the window open", 100, int64_max, {}, 100, int64_max},
        {"one before the largest time", 100, int64_max - 1, {}, 100, int64_max},
        {"--between inside the threads' lifetime", 100, 900, {250, 600, true}, 250, 600},
        {"--between beyond the threads' lifetime", 100, 900, {50, 2000, true}, 100, 901},
        {"--between open at both ends", 100, 900, {-1, int64_max, true}, 100, 901},
    };
    for (const auto& c : cases) {
        options_t options;
        options.between = c.between;
        const auto filter = build_output_filter(make_model(c.first_seen, c.last_seen), options);
        EXPECT_EQ(filter.from, c.from) << c.name;
        EXPECT_EQ(filter.to, c.to) << c.name;
    }
}

TEST(build_output_filter, names_match_whole_and_ids_select)
{
    options_t options;
    // The pattern must not match "app2", so thread 20 stays out, while "worker" comes along as a
    // thread of the matching process.
    options.pid_name_filters.emplace_back("app");
    const auto by_name = build_output_filter(make_model(100, 900), options);
    EXPECT_EQ(sorted_threads(by_name), (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(by_name.from, 100);
    EXPECT_EQ(by_name.to, 901);

    options = {};
    options.tid_name_filters.emplace_back("w.*");
    // Pid 200 brings in thread 20. Thread 11 matches the name pattern, but its utid entry, with
    // the flag set, takes it out again.
    options.pid_filters = {{200, false}};
    options.utid_filters = {{11, true}};
    EXPECT_EQ(sorted_threads(build_output_filter(make_model(100, 900), options)), (std::vector<std::uint64_t>{20}));

    // Nothing selected: a window that holds nothing.
    options = {};
    options.upid_filters = {{9, false}};
    const auto nothing = build_output_filter(make_model(100, 900), options);
    EXPECT_TRUE(nothing.selected_threads.empty());
    EXPECT_GT(nothing.from, nothing.to);
}

}
}
