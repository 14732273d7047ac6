/*
 * Checks how a simple_progress_step_t is written to a stream: known steps as their names, other
 * values as the type name with the number.
 */
#include "core/simple_progress_step.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

TEST(simple_progress_step_test, steps_print_their_names_and_unknown_values_their_number)
{
    struct case_t {
        simple_progress_step_t step;
        const char* text;
    };
    // Values 3 and 255 must appear as digits, even if the underlying type is one that streams
    // print as a character.
    const case_t cases[] = {
        {simple_progress_step_t::start, "start"},
        {simple_progress_step_t::active, "active"},
        {simple_progress_step_t::done, "done"},
        {simple_progress_step_t{3}, "simple_progress_step_t(3)"},
        {simple_progress_step_t{255}, "simple_progress_step_t(255)"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << c.step;
        EXPECT_EQ(os.str(), c.text);
    }
}

}
}
