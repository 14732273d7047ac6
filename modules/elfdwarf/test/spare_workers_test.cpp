#include "elfdwarf/spare_workers.hpp"

#include "core/simple_thread_executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::elfdwarf {
namespace {

/// How many workers can be taken now; gives them back afterwards.
std::size_t takeable(spare_workers_t& spare)
{
    std::size_t n = 0;
    while (spare.try_take()) {
        ++n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        spare.give_back();
    }
    return n;
}

TEST(spare_workers, a_worker_lent_while_it_waits_is_taken_back_whether_or_not_someone_runs_on_it)
{
    simple_thread_executor_t executor(true);
    enum class step_t { take, give_back, reclaim };
    struct case_t {
        const char* name;
        std::size_t spare;
        /// Each step and how many workers can be taken after it.
        std::vector<std::pair<step_t, std::size_t>> steps;
    };
    const case_t cases[] = {
        {"taken and given back", 2, {{step_t::take, 1}, {step_t::take, 0}, {step_t::give_back, 1}, {step_t::give_back, 2}}},
        // A waiting worker lends itself and takes itself back before anyone used it.
        {"lent, unused", 0, {{step_t::give_back, 1}, {step_t::reclaim, 0}, {step_t::give_back, 1}}},
        // A helper ran on the lent worker: the owner works on beside it, and the helper's return
        // is kept for the owner, whose own return then makes one worker spare.
        {"lent, used", 0, {{step_t::give_back, 1}, {step_t::take, 0}, {step_t::reclaim, 0}, {step_t::give_back, 0},
                            {step_t::give_back, 1}}},
        {"two owed", 1,
         {{step_t::give_back, 2}, {step_t::give_back, 3}, {step_t::take, 2}, {step_t::take, 1}, {step_t::take, 0},
          {step_t::reclaim, 0}, {step_t::reclaim, 0}, {step_t::give_back, 0}, {step_t::give_back, 0}, {step_t::give_back, 1}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        spare_workers_t spare(executor, c.spare);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto [step, after] = c.steps[i];
            switch (step) {
            case step_t::take:
                EXPECT_TRUE(spare.try_take()) << "step " << i;
                break;
            case step_t::give_back:
                spare.give_back();
                break;
            case step_t::reclaim:
                spare.reclaim();
                break;
            }
            EXPECT_EQ(takeable(spare), after) << "step " << i;
        }
    }
}

}
}
