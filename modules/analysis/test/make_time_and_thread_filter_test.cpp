/*
 * Runs a table of filter options against one small process model and compares the selected threads
 * and the time range they span. Filters work by process or thread, by id or name, and by time
 * window. The resulting range is the earliest start and latest end among the selected threads, and
 * it is not clipped to the window. With nothing selected, from ends up greater than to.
 */
#include "analysis/report/make_time_and_thread_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::analysis::report {
namespace {

using model::generic_process_model_t;
using options_t = time_and_thread_filter_options_t;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

/// Two processes named "app" and "app2", a worker thread in each, and a daemon whose start is
/// unknown and that lives to the end of the capture.
generic_process_model_t make_model()
{
    generic_process_model_t model;
    model.add_process(unique_process_id_t(1), 0, 123, "app");
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(10), 123, false, false, false, "app", 100, 500);
    model.add_thread(unique_process_id_t(1), unique_thread_id_t(11), 124, false, false, false, "worker", 200, 800);
    model.add_process(unique_process_id_t(2), 0, 200, "app2");
    model.add_thread(unique_process_id_t(2), unique_thread_id_t(20), 200, false, false, false, "app2", 50, 300);
    model.add_thread(unique_process_id_t(2), unique_thread_id_t(77), 201, false, false, false, "worker", 400, 1000);
    model.add_process(unique_process_id_t(3), 0, 300, "daemon");
    model.add_thread(unique_process_id_t(3), unique_thread_id_t(30), 300, false, false, false, "daemon", 150, 600);
    return model;
}

// Matches the whole name, so "app" does not match "app2". The name is captured by value because
// the matcher outlives this call.
options_t::name_matcher_t named(std::string name)
{
    return [name](std::string_view candidate) { return candidate == name; };
}

// Sorting makes the comparison independent of the order in which the filter holds its threads.
std::vector<std::uint64_t> sorted_threads(const time_and_thread_filter_t& filter)
{
    std::vector<std::uint64_t> result;
    for (const unique_thread_id_t utid : filter.selected_threads) {
        result.push_back(static_cast<std::uint64_t>(utid));
    }
    std::sort(result.begin(), result.end());
    return result;
}

TEST(make_time_and_thread_filter, selects_threads_by_id_name_and_window)
{
    struct case_t {
        const char* name;
        options_t options;
        std::vector<std::uint64_t> threads;
        std::int64_t from;
        std::int64_t to;
    };
    std::vector<case_t> cases;
    cases.push_back({"no filter selects every thread", {}, {10, 11, 20, 30, 77}, 50, 1000});
    {
        options_t o;
        // The flag in each pair means exclude when true and include when false. With exclusions
        // alone, everything not named stays selected.
        o.pid_filters = {{123, true}};
        cases.push_back({"an excluded pid alone keeps every other process", o, {20, 30, 77}, 50, 1000});
    }
    {
        options_t o;
        o.pid_name_filters = {named("app")};
        cases.push_back({"a process name selects that process only", o, {10, 11}, 100, 800});
    }
    {
        options_t o;
        o.tid_name_filters = {named("worker")};
        // The name matches threads 11 and 77, then the exclusion removes 77. The range shrinks to
        // that of thread 11, 200 to 800.
        o.utid_filters = {{77, true}};
        cases.push_back({"a name cannot include a thread that an id excludes", o, {11}, 200, 800});
    }
    {
        options_t o;
        o.pid_filters = {{123, false}};
        // Process 123 brings in threads 10 and 11, and tid 124 takes 11 out again.
        o.tid_filters = {{124, true}};
        cases.push_back({"an excluded tid inside an included process", o, {10}, 100, 500});
    }
    {
        options_t o;
        o.upid_filters = {{2, false}};
        cases.push_back({"an included upid", o, {20, 77}, 50, 1000});
    }
    {
        options_t o;
        o.upid_filters = {{1, true}};
        // A thread included by id wins over the exclusion of its process. Since an inclusion is
        // present, threads of the other processes are not selected.
        o.tid_filters = {{124, false}};
        cases.push_back({"an included tid inside an excluded process", o, {11}, 200, 800});
    }
    {
        options_t o;
        // Once something is included, the exclusion adds nothing: threads named by neither filter
        // stay out.
        o.utid_filters = {{30, false}, {11, true}};
        cases.push_back({"an included utid beside an excluded one", o, {30}, 150, 600});
    }
    {
        options_t o;
        o.upid_filters = {{3, true}};
        o.utid_filters = {{10, true}};
        cases.push_back({"only exclusions", o, {11, 20, 77}, 50, 1000});
    }
    {
        options_t o;
        // Thread 10 ends at exactly 500 and thread 20 at 300, so both drop out. The expected start
        // is 150, where thread 30 begins, even though that lies before the window.
        o.from = 500;
        cases.push_back({"a thread last seen at the window's start is outside", o, {11, 30, 77}, 150, 1000});
    }
    {
        options_t o;
        // Thread 77 begins at exactly 400 and drops out. The end is 800, from thread 11, which
        // runs on past the window.
        o.to = 400;
        cases.push_back({"a thread first seen at the window's end is outside", o, {10, 11, 20, 30}, 50, 800});
    }
    {
        options_t o;
        o.pid_name_filters = {named("nothing")};
        // The range is inverted, with the largest possible start and an end of -1, so it cannot be
        // mistaken for a real span.
        cases.push_back({"no thread selected", o, {}, int64_max, -1});
    }

    const generic_process_model_t model = make_model();
    for (const auto& c : cases) {
        // The options vary while the model stays the same, and the non-fatal checks let the
        // remaining cases run after a mismatch.
        const time_and_thread_filter_t filter = make_time_and_thread_filter(model, c.options);
        EXPECT_EQ(sorted_threads(filter), c.threads) << c.name;
        EXPECT_EQ(filter.from, c.from) << c.name;
        EXPECT_EQ(filter.to, c.to) << c.name;
    }
}

TEST(make_time_and_thread_filter, empty_model_selects_nothing)
{
    const time_and_thread_filter_t filter = make_time_and_thread_filter(generic_process_model_t(), {});
    EXPECT_TRUE(filter.selected_threads.empty());
    // Same inverted range as when filters reject every thread, so callers can detect both
    // situations by comparing from with to.
    EXPECT_GT(filter.from, filter.to);
}

}
}
