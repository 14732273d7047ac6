#pragma once

#include <cstdint>

namespace corvane::analysis::db {

/// The keys of the first-level directories of the capture database.
enum class db_root_type_key_t : std::uint64_t {
    annotation_activity = 0,
    capture_activity = 1,
    // 2 is not written.
    tracepoint_activity = 3,
    annotations = 4,
    backtrace_samples = 5,
    timeline = 6,
    annotation_counters = 7,
    capture_counters = 8,
    atrace_counters = 9,
    tracepoint_counters = 10,
    idle = 11,
    scheduler = 12,
    spe_samples = 13,
};

}
