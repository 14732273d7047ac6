/*
 * Keeps what a packet sequence has interned and reduces it to what the timeline needs. Merging
 * turns raw API numbers and queue descriptions into enum values once, so later readers find the
 * result in the maps. Clearing empties these maps and marks the sequence as valid again.
 */
#include "data-source/perfetto/renderstages/sequence_state.hpp"

#include "core/ascii_iequals.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace corvane::ds::perfetto::renderstages {
namespace {

constexpr std::int32_t compute_category = 2;

/// In the order in which names are tried.
constexpr std::array<std::pair<std::string_view, queue_type_t>, 7> kind_names{{
    {"compute", queue_type_t::compute},
    {"vertex", queue_type_t::vertex},
    {"non-fragment", queue_type_t::non_fragment},
    {"fragment", queue_type_t::fragment},
    {"binning phase", queue_type_t::binning_phase},
    {"main phase", queue_type_t::main_phase},
    {"transfer", queue_type_t::transfer},
}};

// Numbers outside 1 to 3 become unknown here, so no value without an enumerator gets into the
// stored contexts.
graphics_api_t known_api(std::int32_t api) noexcept
{
    switch (api) {
    case 1:
        return graphics_api_t::open_gl;
    case 2:
        return graphics_api_t::vulkan;
    case 3:
        return graphics_api_t::open_cl;
    default:
        return graphics_api_t::unknown;
    }
}

}

void sequence_state_t::clear() noexcept
{
    graphics_contexts.clear();
    stage_queues.clear();
    default_clock_id = boottime_clock_id;
    incremental_state_valid = true;
}

queue_type_t classify_stage_queue(const interned_gpu_queue_t& hw_queue)
{
    // A missing category does not compare equal, so such a queue is judged by its name.
    if (hw_queue.category == compute_category) {
        return queue_type_t::compute;
    }
    const std::string_view name = hw_queue.name ? std::string_view(*hw_queue.name) : std::string_view();
    for (const auto& [text, kind] : kind_names) {
        if (ascii_iequals(name, text)) {
            return kind;
        }
    }
    return queue_type_t::other;
}

void merge_interned_data(sequence_state_t& state, const interned_data_t& interned)
{
    for (const interned_graphics_context_t& context : interned.graphics_contexts) {
        // The whole entry is replaced: a field missing from the new description becomes its
        // default and does not keep the earlier value. A missing iid is stored under key 0, and
        // the last of several equal iids in a packet wins.
        state.graphics_contexts[context.iid.value_or(0)] =
            graphics_context_t{context.pid.value_or(0), known_api(context.api.value_or(0))};
    }
    for (const interned_gpu_queue_t& hw_queue : interned.gpu_queues) {
        state.stage_queues[hw_queue.iid.value_or(0)] =
            stage_queue_t{classify_stage_queue(hw_queue), hw_queue.name.value_or("")};
    }
}

}
