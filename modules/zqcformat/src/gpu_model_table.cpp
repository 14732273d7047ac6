/*
 * Finds the generation of a GPU from its product id or from a counter name by scanning the model
 * table; 0 means that no model matched.
 */
#include "zqcformat/gpu_model_table.hpp"

#include <algorithm>

namespace corvane::zqcformat {

std::int32_t gpu_generation_of_product_id(std::uint32_t product_id) noexcept
{
    std::uint32_t id = product_id & 0xffffu;
    // Newer product ids carry revision bits between the architecture and model nibbles.
    if (id != gpu_legacy_product_id() && (id & 0xf000u) != 0) {
        // Keeps the highest and lowest of the four hex digits, so 0x7093 is looked up as 0x7003.
        // The legacy id is exempt and compared unmasked.
        id &= 0xf00fu;
    }
    for (const auto& model : gpu_models()) {
        if (std::find(model.product_ids.begin(), model.product_ids.end(), id) != model.product_ids.end()) {
            return model.generation;
        }
    }
    return 0;
}

std::int32_t gpu_generation_of_counter_name(std::string_view counter_name) noexcept
{
    constexpr std::string_view maker_prefix = "QELT_";
    if (counter_name.size() > 3 && counter_name.starts_with(maker_prefix)) {
        counter_name.remove_prefix(maker_prefix.size());
    }
    const auto begins_with_model = [counter_name](std::string_view form) {
        // The underscore must follow the model directly, otherwise a short model name would also
        // match a longer one that starts with it.
        return counter_name.size() > form.size() && counter_name.starts_with(form) &&
               counter_name[form.size()] == '_';
    };
    for (const auto& model : gpu_models()) {
        if (begins_with_model(model.name) || begins_with_model(model.alt_name)) {
            return model.generation;
        }
    }
    return 0;
}

}
