#pragma once

#include <cstdint>

namespace corvane {

/// What kind of value a counter delivers.
enum class counter_class_t : std::int32_t {
    delta = 0,
    incident = 1,
    absolute = 2,
    activity = 3,
    constant = 4,
};

/// How the values of a counter are combined over a time span.
enum class counter_display_t : std::int32_t {
    accumulate = 0,
    hertz = 1,
    average = 2,
    maximum = 3,
    minimum = 4,
};

enum class graph_rendering_type_t : std::int32_t {
    filled = 0,
    line = 1,
    bar = 2,
    heatmap = 3,
};

enum class series_composition_t : std::int32_t {
    stacked = 0,
    overlay = 1,
    log10 = 2,
};

/// Whether a counter's values belong to processes.
enum class is_process_counter_t : std::int32_t {
    no = 0,
    maybe = 1,
    yes = 2,
};

enum class basic_device_type_t : std::int32_t {
    cpu = 0,
    display = 1,
    gpu = 2,
    system_wide = 3,
    video = 4,
};

enum class counter_mode_t : std::int32_t {
    per_core = 0,
    system_wide = 1,
};

enum class energy_counter_type_t : std::int32_t {
    none = 0,
    current = 1,
    energy = 2,
    power = 3,
    voltage = 4,
};

}
