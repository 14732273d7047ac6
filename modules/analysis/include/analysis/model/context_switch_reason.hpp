#pragma once

#include <cstdint>

namespace corvane::analysis::model {

/// Why a thread left its CPU; an off-CPU interval of a backtrace sample carries one.
/// Values outside the named ones may come from a capture and are kept as read.
enum class context_switch_reason_t : std::uint32_t {
    scheduled = 0,
    contention = 1,
    wait_io = 2,
    wait_event = 3,
    stopped = 4,
    exited = 5,
    idle = 6,
};

}
