/*
 * Tests the function that cuts a counter's suffix off its name to leave the name of its counter
 * set.
 */
#include "zqcformat/split_counter_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(split_counter_name, cuts_the_last_counter_suffix)
{
    struct case_t {
        std::string name;
        std::string expected;
    };
    // One suffix is cut per call, so "a_cnt1_cnt2" keeps "_cnt1". A numbered suffix needs at least
    // one digit, nothing after the digits, and some name before it, which is why "_cnt7" stays
    // whole.
    const case_t cases[] = {
        {"QELTv8_Faldron_Kite_cnt3", "QELTv8_Faldron_Kite"},
        {"QELTv8_Faldron_Kite_cnt12", "QELTv8_Faldron_Kite"},
        {"QELTv8_Faldron_Kite_ccnt", "QELTv8_Faldron_Kite"},
        {"Linux_power_cpu_freq", "Linux_power_cpu"},
        {"Linux_irq_softirq", "Linux_irq"},
        {"Linux_irq_irq", "Linux_irq"},
        {"Linux_cpu_system", "Linux_cpu"},
        {"Linux_cpu_user", "Linux_cpu"},
        {"a_cnt1_cnt2", "a_cnt1"},
        {"x_ccnt_user", "x_ccnt"},
        // Not a counter suffix: unchanged.
        {"QELTv8_Faldron_Kite_cnt", "QELTv8_Faldron_Kite_cnt"},
        {"cnt7", "cnt7"},
        {"_cnt7", "_cnt7"},
        {"Linux_cpu_users", "Linux_cpu_users"},
        {"Linux_cpu_cnt7x", "Linux_cpu_cnt7x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string_view result = split_counter_name(c.name);
        EXPECT_EQ(result, c.expected) << c.name;
        // The result points into the argument, so a caller must keep that string alive. The
        // pointer check is skipped for the empty name.
        if (!c.name.empty()) {
            EXPECT_EQ(result.data(), c.name.data()) << "views the argument";
        }
    }
}

}
}
