/*
 * Drives a progress incrementer through a fixed number of steps and a completion, and compares the
 * whole sequence of percents its callback received.
 */
#include "elfdwarf/progress_incrementer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::elfdwarf {
namespace {

class recording_progress_t : public progress_callback_t {
public:
    void on_progress_text(const std::string&, const std::string&) override {}
    void on_percent(std::uint8_t percent) override { percents.push_back(percent); }
    void on_warning(const std::string&) override {}

    std::vector<int> percents;
};

TEST(progress_incrementer, reports_each_new_whole_percent_and_completes_to_100)
{
    struct case_t {
        const char* name;
        std::uint64_t total;
        int steps;
        std::vector<int> expected;
    };
    // Percents are rounded down: with a total of 6, one step gives 16 and four give 66. With 300,
    // two steps stay at 0, which is not reported, so only the completion's 100 appears.
    const case_t cases[] = {
        {"every step reaches the total", 4, 4, {25, 50, 75, 100}},
        {"steps stop short, completion adds 100", 6, 4, {16, 33, 50, 66, 100}},
        {"repeated percents are reported once", 300, 2, {100}},
        {"steps beyond the total never report above 100", 2, 3, {50, 100}},
    };
    for (const case_t& c : cases) {
        recording_progress_t progress;
        progress_incrementer_t reporter(progress);
        reporter.set_total(c.total);
        for (int i = 0; i < c.steps; ++i) {
            reporter.step();
        }
        // Where the steps already reached 100, as with 4 of 4, completing must not report it
        // again.
        reporter.complete();
        EXPECT_EQ(progress.percents, c.expected) << c.name;
    }
}

}
}
