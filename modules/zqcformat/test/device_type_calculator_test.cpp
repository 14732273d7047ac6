/*
 * Tests how a counter's name and mode decide which device it belongs to, and how that device then
 * settles the counter's core count and mode. The first two tests cover stateless functions: the
 * naming rule and the sorting of GPU names into three families. The last two drive the calculator,
 * which gathers GPU models through add_counter_set and then uses them in assign_device_type to
 * replace an architecture name by a model. The gathering has to come first, since an architecture
 * whose family has no gathered model keeps its own name.
 */
#include "core/assertion_failure.hpp"
#include "zqcformat/gpu_model_table.hpp"
#include "zqcformat/xml/device_type_calculator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::xml {
namespace {

constexpr auto per_core = counter_mode_t::per_core;
constexpr auto system_wide = counter_mode_t::system_wide;

TEST(calculate_device_type, follows_the_gpu_brand_prefixes_and_else_the_mode)
{
    struct case_t {
        std::string name;
        counter_mode_t mode;
        device_type_t expected;
    };
    // The device name runs from the brand prefix to the next underscore, after at most one leading
    // "QELT_": "QELT_Vosk-M52_GPU_ACTIVE" gives "Vosk-M52", while the doubled "QELT_QELT_" matches
    // no brand and falls back to the mode. The hyphen belongs to the prefix, so "QELT_Vosk" is a
    // CPU counter but "Vosk-" is a GPU. A V or D right after "Vosk-" selects video or display.
    const std::vector<case_t> cases = {
        {"QELT_Vosk-M52_GPU_ACTIVE", system_wide, {basic_device_type_t::gpu, "Vosk-M52"}},
        {"Vosk-H620_JS0", per_core, {basic_device_type_t::gpu, "Vosk-H620"}},
        {"QELT_Vaskoria-M710_FRAG", per_core, {basic_device_type_t::gpu, "Vaskoria-M710"}},
        {"Vaskoria-X", per_core, {basic_device_type_t::gpu, "Vaskoria-X"}},
        {"QELT_Vosk-Tessary_GPU_ACTIVE", per_core, {basic_device_type_t::gpu, "Vosk-Tessary"}},
        {"QELT_Vosk-V61_FRAMES", per_core, {basic_device_type_t::video, "Vosk-V61"}},
        {"QELT_Vosk-D71_LAYERS", per_core, {basic_device_type_t::display, "Vosk-D71"}},
        {"Vosk-", per_core, {basic_device_type_t::gpu, "Vosk-"}},
        {"QELT_Vosk", per_core, {basic_device_type_t::cpu, ""}},
        {"QELTv8_Faldron_Kite_cnt0", per_core, {basic_device_type_t::cpu, ""}},
        {"Linux_power_cpu_freq", system_wide, {basic_device_type_t::system_wide, ""}},
        {"QELT_QELT_Vosk-M52_X", system_wide, {basic_device_type_t::system_wide, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calculate_device_type(c.name, c.mode), c.expected) << c.name;
    }
    // "Linux_x" has no GPU prefix, so the mode has to decide, and a value that is neither
    // enumerator must trip the assertion instead of yielding a device.
    EXPECT_THROW(calculate_device_type("Linux_x", static_cast<counter_mode_t>(2)), assertion_failure_t);
    // The call is repeated to compare the message, which EXPECT_THROW cannot do. This block alone
    // would pass if nothing were thrown, so it relies on the check before it.
    try {
        calculate_device_type("Linux_x", static_cast<counter_mode_t>(2));
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "Unexpected counter_mode_t");
    }
}

TEST(gpu_family, every_known_model_and_architecture_is_in_exactly_one_family)
{
    // Returning all three answers together lets one comparison prove both that the right family
    // matches and that the other two do not.
    const auto family_of = [](const device_type_t& d) {
        return std::vector<bool>{is_kelvic_family(d), is_paskel_family(d), is_ormund_or_tessary_family(d)};
    };
    // The known models' generations: 2 the oldest series, 3 the second, 4 to 6 the third.
    for (const auto& model : gpu_models()) {
        const device_type_t device{basic_device_type_t::gpu, std::string(model.name)};
        const std::vector<bool> expected{model.generation == 2, model.generation == 3, model.generation >= 4};
        EXPECT_EQ(family_of(device), expected) << model.name;
        EXPECT_FALSE(is_gpu_architecture_name(model.name));
        // Wrapping a model name as a counter name must give the same device back, so no table name
        // may contain an underscore or look like a video or display device.
        EXPECT_EQ(calculate_device_type("QELT_" + std::string(model.name) + "_X", per_core), device);
    }
    struct case_t {
        const char* name;
        std::vector<bool> expected;
    };
    // Architecture names have a family although they are not in the model table. A bare series
    // letter such as "Vosk-H", a letter followed by no digit such as "Vosk-Mx", and the other
    // brand belong to none.
    const std::vector<case_t> cases = {
        {"Vosk-Kelvic", {true, false, false}},
        {"Vosk-Paskel", {false, true, false}},
        {"Vosk-Ormund", {false, false, true}},
        {"Vosk-Tessary", {false, false, true}},
        {"Vosk-H", {false, false, false}},
        {"Vosk-M", {false, false, false}},
        {"Vosk-Mx", {false, false, false}},
        {"Vosk-", {false, false, false}},
        {"Vaskoria-M52", {false, false, false}},
        {"Vosk-X9", {false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(family_of({basic_device_type_t::gpu, c.name}), c.expected) << c.name;
    }
    // "Vosk-M52" would be in the third family as a GPU, so these cases show that the device type
    // is tested as well as the name.
    for (const auto type : {basic_device_type_t::cpu, basic_device_type_t::video, basic_device_type_t::display,
                            basic_device_type_t::system_wide}) {
        EXPECT_EQ(family_of({type, "Vosk-M52"}), (std::vector<bool>{false, false, false}));
    }
    // The architecture test accepts trailing characters but expects the name to start at the
    // brand, with "QELT_" already removed.
    EXPECT_TRUE(is_gpu_architecture_name("Vosk-Tessary2"));
    EXPECT_FALSE(is_gpu_architecture_name("QELT_Vosk-Tessary"));
}

counter_record_t counter(const std::string& name, counter_mode_t mode, std::uint32_t core_count = 0)
{
    counter_record_t record;
    record.common.counter_name = name;
    record.common.mode = mode;
    record.common.basic_properties.core_count = core_count;
    return record;
}

TEST(device_type_calculator, architecture_counters_go_to_the_first_seen_model_of_their_family)
{
    device_type_calculator_t calculator;
    calculator.add_counter_set("QELT_Vosk-M720_GPU_ACTIVE", per_core);
    calculator.add_counter_set("QELT_Vosk-M52", per_core);
    calculator.add_counter_set("QELT_Vosk-H620_X", per_core);
    calculator.add_counter_set("QELT_Vosk-Tessary_X", per_core);  // architecture: not recorded
    calculator.add_counter_set("QELT_Vosk-V61_X", per_core);      // video: not recorded
    calculator.add_counter_set("Vaskoria-M52_X", per_core);        // no family
    calculator.add_counter_set("QELTv8_Faldron_Kite", per_core);
    // The three are Vosk-M720, Vosk-M52 and Vosk-H620. The assertion is fatal because the cases
    // below depend on exactly this set.
    ASSERT_EQ(calculator.gpu_devices().size(), 3u);

    struct case_t {
        std::string name;
        std::string device;
    };
    // Vosk-M720 was added before Vosk-M52 and still loses, so the order of the add_counter_set
    // calls does not matter. A counter that already names a model keeps it, as the last case
    // shows.
    const std::vector<case_t> cases = {
        {"QELT_Vosk-Tessary_GPU_ACTIVE", "Vosk-M52"},  // set order: "Vosk-M52" < "Vosk-M720"
        {"QELT_Vosk-Ormund_X", "Vosk-M52"},
        {"QELT_Vosk-Paskel_JS0", "Vosk-H620"},
        {"QELT_Vosk-Kelvic_X", "Vosk-Kelvic"},  // no model of the family seen
        {"QELT_Vosk-M720_X", "Vosk-M720"},
    };
    for (const auto& c : cases) {
        auto record = counter(c.name, system_wide);
        calculator.assign_device_type(record, 8, 4);
        EXPECT_EQ(record.common.basic_properties.device_type, (device_type_t{basic_device_type_t::gpu, c.device})) << c.name;
    }
}

TEST(device_type_calculator, sets_core_count_and_mode_by_device)
{
    struct case_t {
        std::string name;
        counter_mode_t mode;
        std::uint32_t core_count;
        std::uint32_t cpu_cores;
        std::uint32_t gpu_cores;
        std::uint32_t expected_cores;
        counter_mode_t expected_mode;
    };
    // CPU counters ignore the recorded count: per core they take cpu_cores, raised to 1 if it is
    // 0, and system-wide they take 1. Most GPU cases take gpu_cores, also at least 1, and become
    // per core even with one core. Vosk-340 keeps its recorded count instead: 4 stays 4 and per
    // core, while 1 or 0 gives 1 and system-wide. Video and display drop a recorded 4 to 1.
    const std::vector<case_t> cases = {
        {"QELTv8_Faldron_Kite_cnt0", per_core, 0, 8, 4, 8, per_core},
        {"QELTv8_Faldron_Kite_cnt0", per_core, 3, 0, 4, 1, per_core},
        {"Linux_cpu_system", system_wide, 5, 8, 4, 1, system_wide},
        {"QELT_Vosk-M52_X", system_wide, 0, 8, 4, 4, per_core},
        {"QELT_Vosk-M52_X", system_wide, 0, 8, 0, 1, per_core},
        {"QELT_Vaskoria-M52_X", system_wide, 0, 8, 6, 6, per_core},
        {"QELT_Vosk-340_X", system_wide, 4, 8, 2, 4, per_core},
        {"QELT_Vosk-340_X", per_core, 1, 8, 2, 1, system_wide},
        {"QELT_Vosk-340_X", per_core, 0, 8, 2, 1, system_wide},
        {"QELT_Vosk-V61_X", per_core, 4, 8, 2, 1, system_wide},
        {"QELT_Vosk-D71_X", per_core, 4, 8, 2, 1, system_wide},
    };
    // No counter sets are added, so each device here follows from the counter name alone.
    const device_type_calculator_t calculator;
    for (const auto& c : cases) {
        auto record = counter(c.name, c.mode, c.core_count);
        // The mode is both returned and written to the record, and the two must agree.
        EXPECT_EQ(calculator.assign_device_type(record, c.cpu_cores, c.gpu_cores), c.expected_mode) << c.name;
        EXPECT_EQ(record.common.mode, c.expected_mode) << c.name;
        EXPECT_EQ(record.common.basic_properties.core_count, c.expected_cores) << c.name;
    }
}

}
}
