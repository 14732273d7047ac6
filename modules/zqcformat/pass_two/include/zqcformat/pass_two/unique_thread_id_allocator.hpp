#pragma once

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// The unique-identifier counter of one pass-two run, shared by reference: threads take their
/// unique ids from it as they appear, and the process model takes the process ids after them, so
/// no value names both a thread and a process. 0 is the idle thread's and never handed out.
struct unique_thread_id_allocator_t {
    std::uint64_t next = 1;

    std::uint64_t take() noexcept { return next++; }
};

}
