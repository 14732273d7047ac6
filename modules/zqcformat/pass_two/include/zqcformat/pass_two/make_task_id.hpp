#pragma once

#include "zqcformat/events/task_id.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// The task of a perf (pid, tid) pair as every perf record handler names it: a negative pid or tid
/// is the idle or kernel task {0, 0}, a tid of 0 takes the pid; the pid is always present.
[[nodiscard]] constexpr task_id_t make_task_id(std::int32_t pid, std::int32_t tid) noexcept
{
    if (pid < 0 || tid < 0) {
        return task_id_t{0, true, 0};
    }
    const auto p = static_cast<std::uint32_t>(pid);
    return task_id_t{p, true, tid != 0 ? static_cast<std::uint32_t>(tid) : p};
}

}
