/*
 * Checks which earlier job the tracker names as the dependency of a new one. Jobs belong together
 * when sequence, context and submission are all equal, and the earlier one counts only if its
 * start lies at most two whole seconds back. Fixed cases cover the edges of that rule and the
 * handling of clocks, a long random run is compared with a simple map, and a last test passes an
 * unknown clock.
 */
#include "data-source/perfetto/renderstages/dependency_tracker.hpp"

#include "test_support/assertion_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace corvane::ds::perfetto::renderstages {
namespace {

constexpr std::uint32_t perf_clockid = 4;
constexpr std::uint64_t second = 1'000'000'000;
// Expected as the dependency of a job that has no earlier job to follow.
constexpr std::uint32_t none = 0xFFFFFFFFu;

TEST(dependency_tracker, chains_the_stages_of_a_submission_within_two_whole_seconds)
{
    struct job_t {
        std::uint32_t clock_source;
        std::uint64_t start;
        std::uint32_t sequence;
        std::uint64_t context;
        std::uint64_t submission;
        // The job's own uid, counted from 1 in each tracker, then the uid of the job it depends
        // on.
        tracked_job_t expected;
    };
    struct case_t {
        const char* what;
        std::vector<job_t> jobs;
    };
    // Distance is measured between whole seconds, not exact times. Starts at 11 s and 13.999999999
    // s are 13 - 11 = 2 apart and still chain, while 5.3 s and 8 s are 8 - 5 = 3 apart and do not,
    // though less time passed. With clock 3, a start of -5 s wraps to a huge unsigned value but
    // must count as second 0, so a job at 2 s still finds it.
    const case_t cases[] = {
        {"three stages 0.1 s apart depend on none, the first, the second",
         {{perf_clockid, 5 * second + 100'000'000, 1, 7, 3, {1, none}},
          {perf_clockid, 5 * second + 200'000'000, 1, 7, 3, {2, 1}},
          {perf_clockid, 5 * second + 300'000'000, 1, 7, 3, {3, 2}}}},
        {"a stage three whole seconds later depends on none",
         {{perf_clockid, 5 * second + 100'000'000, 1, 7, 3, {1, none}},
          {perf_clockid, 5 * second + 300'000'000, 1, 7, 3, {2, 1}},
          {perf_clockid, 8 * second + 0, 1, 7, 3, {3, none}}}},
        {"two whole seconds before still counts, across the newest bucket first",
         {{perf_clockid, 10 * second + 900'000'000, 1, 7, 3, {1, none}},
          {perf_clockid, 11 * second, 1, 7, 3, {2, 1}},
          {perf_clockid, 13 * second + 999'999'999, 1, 7, 3, {3, 2}},
          {perf_clockid, 15 * second, 1, 7, 3, {4, 3}}}},
        {"of two earlier buckets the newer one gives the dependency",
         {{perf_clockid, 10 * second, 1, 7, 3, {1, none}},
          {perf_clockid, 11 * second, 1, 7, 3, {2, 1}},
          {perf_clockid, 12 * second, 1, 7, 3, {3, 2}}}},
        {"another sequence, context or submission starts its own chain",
         {{perf_clockid, second, 1, 7, 3, {1, none}},
          {perf_clockid, second + 1, 2, 7, 3, {2, none}},
          {perf_clockid, second + 2, 1, 8, 3, {3, none}},
          {perf_clockid, second + 3, 1, 7, 4, {4, none}},
          {perf_clockid, second + 4, 1, 7, 3, {5, 1}},
          {perf_clockid, second + 5, 2, 7, 3, {6, 2}}}},
        {"seconds 0 and 1 keep every earlier bucket of the clock",
         {{perf_clockid, 0, 1, 1, 1, {1, none}}, {perf_clockid, second, 1, 1, 1, {2, 1}}}},
        {"signed delta times before the capture start lie in second 0",
         {{3, static_cast<std::uint64_t>(-5 * static_cast<std::int64_t>(second)), 1, 1, 1, {1, none}},
          {3, 2 * second, 1, 1, 1, {2, 1}},
          {3, 3 * second, 1, 1, 1, {3, 2}}}},
        {"no clock is second 0",
         {{0, 50 * second, 1, 1, 1, {1, none}}, {0, 90 * second, 1, 1, 1, {2, 1}}}},
        {"a newer clock forgets the buckets of older clocks",
         {{1, 7 * second, 1, 1, 1, {1, none}}, {4, 7 * second, 1, 1, 1, {2, none}},
          {4, 7 * second + 1, 1, 1, 1, {3, 2}}}},
    };
    for (const case_t& c : cases) {
        // Each case needs its own tracker, since both the uids and the remembered jobs carry over
        // from call to call.
        dependency_tracker_t tracker;
        std::uint64_t event_id = 0;
        for (const job_t& job : c.jobs) {
            EXPECT_EQ(tracker.add_job(job.clock_source, job.start, job.sequence, job.context, job.submission, ++event_id),
                      job.expected)
                << c.what << ", job " << event_id;
        }
    }
}

TEST(dependency_tracker, in_start_order_depends_on_the_latest_stage_of_the_key_at_most_two_seconds_back)
{
    // Many keys in few sequences, so the tables grow and are recycled; the oracle: for jobs in
    // start order, the dependency is the key's latest job when it started in one of the last
    // three whole seconds.
    struct latest_t {
        std::uint32_t job_uid;
        std::uint64_t seconds;
    };
    std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, latest_t> latest;
    dependency_tracker_t tracker;
    // The constant seed and the plain remainders below give the same jobs on every run.
    std::mt19937_64 random(7);
    std::uint64_t start = 0;
    for (std::uint32_t job = 1; job <= 20'000; ++job) {
        // Steps run from 0 to just under 3 ms, so starts never go back but may repeat. The 20,000
        // jobs span about 30 s, far more than the window, so old entries do drop out.
        start += random() % 3'000'000;
        const auto sequence = static_cast<std::uint32_t>(random() % 3);
        const std::uint64_t context = random() % 4;
        const std::uint64_t submission = random() % 700;
        const std::uint64_t seconds = start / second;
        const auto key = std::make_tuple(sequence, context, submission);
        const auto found = latest.find(key);
        // Adding 2 to the older second avoids a subtraction, which would wrap for unsigned values
        // when the current second is 0 or 1.
        const std::uint32_t expected =
            found != latest.end() && found->second.seconds + 2 >= seconds ? found->second.job_uid : none;
        ASSERT_EQ(tracker.add_job(perf_clockid, start, sequence, context, submission, job), (tracked_job_t{job, expected}))
            << "job " << job;
        // Stored after the comparison, so that a job is not taken for its own predecessor.
        latest[key] = latest_t{job, seconds};
    }
}

TEST(dependency_tracker, refuses_an_unknown_clock)
{
    dependency_tracker_t tracker;
    // 5 is the number just above perf_clockid, and the cases above use no clock beyond that one.
    EXPECT_EQ(test::assertion_text([&] { tracker.add_job(5, 0, 0, 0, 0, 0); }), "invalid clock_source_t");
}

}
}
