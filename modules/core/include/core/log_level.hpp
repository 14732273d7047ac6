#pragma once

namespace corvane::logging {

enum class log_level_t : int {
    trace = 0,
    debug = 1,
    output = 2,
    info = 3,
    warning = 4,
    error = 5,
    fatal = 6,
};

/// Records below this level are not built. Written only before any task thread exists.
extern log_level_t global_log_threshold;

inline bool threshold_admits(log_level_t level) noexcept
{
    return static_cast<int>(global_log_threshold) <= static_cast<int>(level);
}

}
