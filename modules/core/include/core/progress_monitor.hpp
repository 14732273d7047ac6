#pragma once

#include <cstdint>

namespace corvane {

/// The producer side of progress reporting: a job names its current step and how far it got.
template <typename S>
class progress_monitor_t {
public:
    virtual ~progress_monitor_t() = default;
    virtual void update_step(S step, std::uint64_t done, std::uint64_t total) = 0;
    /// Progress within the current step.
    virtual void update(std::uint64_t done, std::uint64_t total) = 0;
};

}
