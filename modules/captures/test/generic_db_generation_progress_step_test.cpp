/*
 * Streams named and unnamed step values and compares the text.
 */
#include "captures/generic_db_generation_progress_step.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane::captures {
namespace {

TEST(generic_db_generation_progress_step_test, steps_print_their_names_and_unknown_values_their_number)
{
    struct case_t {
        generic_db_generation_progress_step_t step;
        const char* text;
    };
    // 5 matches no enumerator and so shows the fallback. 4000000000 does not fit a signed 32-bit
    // integer, so it would print as a different number if the operator converted the value to one.
    const case_t cases[] = {
        {generic_db_generation_progress_step_t::start, "start"},
        {generic_db_generation_progress_step_t::pass_one, "pass_one"},
        {generic_db_generation_progress_step_t::indexing, "indexing"},
        {generic_db_generation_progress_step_t::pass_two, "pass_two"},
        {generic_db_generation_progress_step_t::done, "done"},
        {generic_db_generation_progress_step_t{5}, "generic_db_generation_progress_step_t(5)"},
        {generic_db_generation_progress_step_t{4000000000U}, "generic_db_generation_progress_step_t(4000000000)"},
    };
    for (const auto& c : cases) {
        // A new stream for each case keeps earlier text out of the comparison.
        std::ostringstream os;
        os << c.step;
        EXPECT_EQ(os.str(), c.text);
    }
}

}
}
