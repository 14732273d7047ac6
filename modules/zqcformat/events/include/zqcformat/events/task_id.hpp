#pragma once

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// A Linux task as the capture names it: the thread id is always present (0 is the idle or kernel
/// task), the process id only when pid_valid is set.
struct task_id_t {
    std::uint32_t pid = 0;
    bool pid_valid = false;
    std::uint32_t tid = 0;

    friend constexpr bool operator==(const task_id_t& left, const task_id_t& right) noexcept
    {
        return left.tid == right.tid && left.pid_valid == right.pid_valid &&
               (!left.pid_valid || left.pid == right.pid);
    }
};

static_assert(sizeof(task_id_t) == 12 && alignof(task_id_t) == 4);

}
