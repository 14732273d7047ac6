#pragma once

#include <cstdint>

namespace corvane::analysis::db {

/// What an event of a metric counts besides its plain value.
enum class metric_event_type_t : std::int32_t {
    plain = 0,
    cycles = 1,
    return_ = 2,
};

}
