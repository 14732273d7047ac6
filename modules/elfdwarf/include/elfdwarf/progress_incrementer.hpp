#pragma once

#include "elfdwarf/progress_callback.hpp"

#include <cstdint>

namespace corvane::elfdwarf {

/// Turns the steps of one image's extraction into whole percentages for the callback; a percent
/// is reported only when it changes.
class progress_incrementer_t {
public:
    explicit progress_incrementer_t(progress_callback_t& callback) noexcept : callback_(callback) {}

    void set_total(std::uint64_t total);
    void step();
    /// All steps done: reports 100 unless that was the last percent reported.
    void complete();

    progress_callback_t& callback() const noexcept { return callback_; }

private:
    void report();

    progress_callback_t& callback_;
    std::uint64_t total_steps_ = 1;
    std::uint64_t done_steps_ = 0;
    std::uint8_t last_percent_ = 0;
};

}
