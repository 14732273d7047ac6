/*
 * Checks the GPU model table itself and the two lookups that turn a product id or a counter name
 * into a model's generation, with 0 meaning that no model was found. The table checks guard what
 * the lookups and the device naming rely on, such as unique names and a generation from 2 to 6.
 */
#include "zqcformat/gpu_model_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::zqcformat {
namespace {

TEST(gpu_model_table, rows_are_well_formed)
{
    // Names and alternative names share one set, so an alternative name may not repeat any model's
    // name, its own included.
    std::set<std::string_view> names;
    for (const auto& model : gpu_models()) {
        EXPECT_TRUE(names.insert(model.name).second) << model.name;
        EXPECT_TRUE(names.insert(model.alt_name).second) << model.alt_name;
        EXPECT_GE(model.generation, 2);
        EXPECT_LE(model.generation, 6);
        EXPECT_TRUE(model.name.starts_with("Vosk-")) << model.name;
        EXPECT_FALSE(model.product_ids.empty()) << model.name;
        EXPECT_LE(model.product_ids.size(), 2u) << model.name;
    }
    const auto markers = gpu_series_markers();
    EXPECT_NE(markers.first_letter, markers.second_letter);
    for (const char c : {markers.first_letter, markers.second_letter}) {
        EXPECT_NE(c, 'V') << "marks video devices";
        EXPECT_NE(c, 'D') << "marks display devices";
    }
}

TEST(gpu_model_table, every_product_id_finds_its_own_model)
{
    for (const auto& model : gpu_models()) {
        // Guards against two models whose ids become equal once reduced, where the lookup would
        // answer with the wrong generation.
        for (const auto id : model.product_ids) {
            EXPECT_EQ(gpu_generation_of_product_id(id), model.generation) << std::hex << id;
        }
    }
}

TEST(gpu_model_table, product_ids_are_reduced_except_the_legacy_one)
{
    struct case_t {
        std::uint32_t id;
        std::int32_t generation;
    };
    // 0x7003 and 0x7ff3 differ in the middle eight bits, which the reduction drops, so both give
    // 5. 0xabcd7093 shows that the upper half is ignored before the legacy id is compared.
    const case_t cases[] = {
        // Whole legacy id: its reduced form would be another model's.
        {0x7093, 2},
        {0xabcd7093, 2},
        {0x7003, 5},
        {0x7ff3, 5},
        {0x90f1, 6},
        {0x0620, 3},
        {0x0621, 0},
        {0x0000, 0},
        {0x5000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gpu_generation_of_product_id(c.id), c.generation) << std::hex << c.id;
    }
}

TEST(gpu_model_table, counter_names_find_a_model_followed_by_an_underscore)
{
    struct case_t {
        const char* name;
        std::int32_t generation;
    };
    // The whole model name must be followed directly by an underscore: "QELT_Vosk-M52" ends too
    // early, "M52X" runs on, and "M5" is just the start of a model name.
    const case_t cases[] = {
        {"QELT_Vosk-M52_GPU_ACTIVE", 5},
        {"Vosk-M52_GPU_ACTIVE", 5},
        {"QELT_Vaskoria-M710_FRAG_ACTIVE", 6},
        {"Vosk-H620_JS0_ACTIVE", 3},
        {"QELT_Vosk-M52", 0},
        {"QELT_Vosk-M52X_GPU_ACTIVE", 0},
        {"QELT_Vosk-M5_GPU_ACTIVE", 0},
        {"QELT_Vosk-Tessary_GPU_ACTIVE", 0},
        {"QELT_", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gpu_generation_of_counter_name(c.name), c.generation) << c.name;
    }
}

}
}
