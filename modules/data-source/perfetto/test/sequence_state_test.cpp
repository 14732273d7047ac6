/*
 * Checks the state kept for one packet sequence: how a queue gets its kind, how interned contexts
 * and queues are merged in, and what clearing resets. Merging turns the optional fields of the
 * decoded data into plain values that later lookups find by iid. Clearing empties both tables and
 * also marks the incremental state as valid, which a new state is not.
 */
#include "data-source/perfetto/renderstages/sequence_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::ds::perfetto::renderstages {
namespace {

TEST(sequence_state, classifies_stage_queues_by_category_then_whole_name)
{
    struct case_t {
        std::optional<std::string> name;
        std::optional<std::int32_t> category;
        queue_type_t kind;
    };
    // Names match without regard to case but only as a whole, so "FRAGMENT" counts and "fragment
    // shader" does not. Category 2 means compute and overrides even the name "vertex", while
    // categories 0 and 1 change nothing.
    const case_t cases[] = {
        {"compute", std::nullopt, queue_type_t::compute},
        {"vertex", std::nullopt, queue_type_t::vertex},
        {"non-fragment", std::nullopt, queue_type_t::non_fragment},
        {"fragment", std::nullopt, queue_type_t::fragment},
        {"binning phase", std::nullopt, queue_type_t::binning_phase},
        {"main phase", std::nullopt, queue_type_t::main_phase},
        {"transfer", std::nullopt, queue_type_t::transfer},
        {"FRAGMENT", std::nullopt, queue_type_t::fragment},
        {"Non-Fragment", std::nullopt, queue_type_t::non_fragment},
        // Only the whole name counts.
        {"fragment shader", std::nullopt, queue_type_t::other},
        {"vert", std::nullopt, queue_type_t::other},
        {"", std::nullopt, queue_type_t::other},
        {std::nullopt, std::nullopt, queue_type_t::other},
        // The compute category wins over the name; other categories leave it to the name.
        {"vertex", 2, queue_type_t::compute},
        {std::nullopt, 2, queue_type_t::compute},
        {"vertex", 1, queue_type_t::vertex},
        {"blit", 0, queue_type_t::other},
    };
    for (const case_t& c : cases) {
        const interned_gpu_queue_t hw_queue{.iid = 1, .name = c.name, .description = {}, .category = c.category};
        // The -1 only stands for a missing category in the failure message.
        EXPECT_EQ(classify_stage_queue(hw_queue), c.kind)
            << (c.name ? *c.name : "(no name)") << " category " << c.category.value_or(-1);
    }
}

TEST(sequence_state, merges_contexts_and_queues_replacing_equal_ids)
{
    sequence_state_t state(3);
    // Api numbers 4 and -1 are there to show that values without a known API become unknown. The
    // negative pid must come through unchanged.
    merge_interned_data(state, interned_data_t{
                                   .graphics_contexts = {{.iid = 10, .pid = 100, .api = 1},
                                                         {.iid = 11, .pid = 101, .api = 2},
                                                         {.iid = 12, .pid = 102, .api = 3},
                                                         {.iid = 13, .pid = 103, .api = 4},
                                                         {.iid = 14, .pid = -5, .api = -1}},
                                   .gpu_queues = {{.iid = 20, .name = "fragment", .description = "d", .category = {}},
                                                          {.iid = 21, .name = {}, .description = {}, .category = {}}},
                               });
    // Ids 10 and 20 come a second time with other values. Their entries must be replaced whole,
    // and the entries not named here must stay.
    merge_interned_data(state, interned_data_t{
                                   .graphics_contexts = {{.iid = 10, .pid = 200, .api = 3}},
                                   .gpu_queues = {{.iid = 20, .name = "Transfer", .description = {}, .category = {}}},
                               });

    struct context_case_t {
        std::uint64_t iid;
        std::int32_t pid;
        graphics_api_t api;
    };
    const context_case_t contexts[] = {
        {10, 200, graphics_api_t::open_cl}, {11, 101, graphics_api_t::vulkan}, {12, 102, graphics_api_t::open_cl},
        {13, 103, graphics_api_t::unknown}, {14, -5, graphics_api_t::unknown},
    };
    // Stops the test if an id was added twice or lost, before the lookups below rely on the
    // entries.
    ASSERT_EQ(state.graphics_contexts.size(), std::size(contexts));
    for (const context_case_t& c : contexts) {
        const graphics_context_t& context = state.graphics_contexts.at(c.iid);
        EXPECT_EQ(context.pid, c.pid) << c.iid;
        EXPECT_EQ(context.api, c.api) << c.iid;
    }
    ASSERT_EQ(state.stage_queues.size(), 2u);
    // The kind must follow the new name: it was fragment after the first merge. The name itself
    // keeps its capital letter, since case is ignored only for the classification.
    EXPECT_EQ(state.stage_queues.at(20).kind, queue_type_t::transfer);
    EXPECT_EQ(state.stage_queues.at(20).name, "Transfer");
    EXPECT_EQ(state.stage_queues.at(21).kind, queue_type_t::other);
    // A queue sent without a name is stored with an empty one.
    EXPECT_EQ(state.stage_queues.at(21).name, "");
}

TEST(sequence_state, clearing_forgets_interned_data_and_restores_the_default_clock)
{
    sequence_state_t state(7);
    // A new state starts out invalid although its tables are empty, and becomes valid only through
    // clear.
    EXPECT_FALSE(state.incremental_state_valid);
    EXPECT_EQ(state.default_clock_id, boottime_clock_id);
    merge_interned_data(state, interned_data_t{.graphics_contexts = {{.iid = 1, .pid = 2, .api = 2}},
                                               .gpu_queues = {{.iid = 3, .name = "vertex", .description = {}, .category = {}}}});
    // Moved away from the default so that the check after clear shows a real reset.
    state.default_clock_id = monotonic_raw_clock_id;

    state.clear();

    EXPECT_TRUE(state.graphics_contexts.empty());
    EXPECT_TRUE(state.stage_queues.empty());
    EXPECT_EQ(state.default_clock_id, boottime_clock_id);
    EXPECT_TRUE(state.incremental_state_valid);
    // The id names the sequence itself and is not part of the incremental state, so it outlives
    // the clearing.
    EXPECT_EQ(state.sequence_id, 7u);
}

}
}
