#include "zqcformat/counter_set_category_name.hpp"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(counter_set_category_name, names_counters_by_cpu_type_family_or_nothing)
{
    struct case_t {
        const char* name;
        bool keep_shared;
        const char* expected;
    };
    const case_t cases[] = {
        {"", true, ""},
        {"Other", false, "Other"},
        {"Other_anything_cnt0", false, "Other"},
        {"Others", false, ""},
        {"Perf_Hardware", false, "Perf Hardware"},
        {"Perf Hardware", false, "Perf Hardware"},
        {"Perf_Hardware_cnt0", false, "Perf Hardware"},
        // A CPU type's own counters, by its counter prefix or its display name, in any case.
        {"QELTv8_Faldron_Kite_cnt0", false, "Faldron-Kite"},
        {"QELTv8_Faldron_KiteAE_ccnt", false, "Faldron-KiteAE"},
        {"qeltv8_faldron_kite_cnt0", false, "Faldron-Kite"},
        {"Faldron-Wren", false, "Faldron-Wren"},
        {"SKYRREL-BASALT", false, "Skyrrel-Basalt"},
        {"Taliscor_Ember2_cnt1", false, "Taliscor Ember II"},
        // A shared set that follows a family scheme: the family name, whatever keep_shared says.
        {"QELTv8_Faldron_Tern_cnt0", false, "Faldron-Tern"},
        {"QELTv8_Faldron_Tern_cnt0", true, "Faldron-Tern"},
        // The family rules respect letter case; the row found ignoring case still counts.
        {"qeltv8_faldron_tern_cnt0", true, "QELTv8_Faldron_Tern"},
        {"qeltv8_faldron_tern_cnt0", false, ""},
        // A shared set that follows no family scheme: its own name only with keep_shared.
        {"Taliscor_Ember_cnt0", true, "Taliscor_Ember"},
        {"taliscor_ember_cnt0", true, "Taliscor_Ember"},
        {"Taliscor_Ember_cnt0", false, ""},
        // Unknown sets: the family rules alone.
        {"QELTv9_Faldron_Albatross_cnt0", false, "Faldron-Albatross"},
        {"QELT_Faldron-Gull_cnt2", false, "Faldron-Gull"},
        {"Faldron-Gull_extra", false, "Faldron-Gull"},
        {"QELTv12_Skyrrel_Slate_ccnt", true, "Skyrrel-Slate"},
        {"QELTv_Faldron_Gull", false, ""},
        {"QELTv8_Faldron__cnt0", false, ""},
        {"Linux_power_cpu_freq", true, ""},
        {"QELT_Vosk-M52_GPU_ACTIVE", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(counter_set_category_name(c.name, c.keep_shared), c.expected)
            << c.name << " keep_shared=" << c.keep_shared;
    }
}

TEST(counter_set_category_name, family_group_needs_a_whole_match)
{
    const boost::regex pattern(R"(^(A-|B_)([^_]+)(_.*)?$)");
    EXPECT_EQ(counter_set_category_from_cpu_name(pattern, "A-core_x"), "core");
    EXPECT_EQ(counter_set_category_from_cpu_name(pattern, "B_core"), "core");
    EXPECT_EQ(counter_set_category_from_cpu_name(pattern, "xA-core"), "");
    EXPECT_EQ(counter_set_category_from_cpu_name(pattern, "A-"), "");
}

}
}
