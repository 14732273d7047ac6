#pragma once

#include <cstdint>
#include <span>
#include <string_view>

/// The GPU models this program knows, compiled from data/device_tables.xml.
namespace corvane::zqcformat {

struct gpu_model_info_t {
    /// Larger is newer; 0 is never used (it means "no known GPU").
    std::int32_t generation = 0;
    std::string_view name;
    std::string_view alt_name;
    std::span<const std::uint32_t> product_ids;
};

/// The characters that follow "Vosk-" in a model name and tell its series.
struct gpu_series_markers_t {
    /// The model digit of the oldest series.
    char model_digit;
    /// Followed by a digit: the second series; followed by a letter: early models of the third.
    char first_letter;
    /// Followed by a digit: the third series.
    char second_letter;
};

std::span<const gpu_model_info_t> gpu_models() noexcept;

/// The one product id that is matched whole although its bits 12-15 are set.
std::uint32_t gpu_legacy_product_id() noexcept;

gpu_series_markers_t gpu_series_markers() noexcept;

/// Generation of the first model holding the id (low 16 bits; ids of newer models are
/// compared on bits 0-3 and 12-15 only), or 0.
std::int32_t gpu_generation_of_product_id(std::uint32_t product_id) noexcept;

/// Generation of the first model whose name form, followed by "_", begins the counter name
/// (after an optional "QELT_"), or 0.
std::int32_t gpu_generation_of_counter_name(std::string_view counter_name) noexcept;

}
