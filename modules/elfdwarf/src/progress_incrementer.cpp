/*
 * Turns a count of finished steps into whole-percent callbacks, sent only when the percent differs
 * from the last one sent. While the total is zero, steps are counted but not reported. Completion
 * sends 100 unless that was the last value.
 */
#include "elfdwarf/progress_incrementer.hpp"

namespace corvane::elfdwarf {

void progress_incrementer_t::set_total(std::uint64_t total)
{
    total_steps_ = total;
    report();
}

void progress_incrementer_t::step()
{
    ++done_steps_;
    report();
}

void progress_incrementer_t::complete()
{
    done_steps_ = total_steps_;
    if (last_percent_ != 100) {
        last_percent_ = 100;
        callback_.on_percent(100);
    }
}

void progress_incrementer_t::report()
{
    if (total_steps_ == 0) {
        return;
    }
    // The fraction is cut, not rounded: 2 of 3 steps give 66.
    const double ratio = static_cast<double>(done_steps_) / static_cast<double>(total_steps_) * 100.0;
    // Whole percent, low 8 bits kept: a count beyond the total cannot wrap into a valid value.
    const auto percent = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ratio) & 0xFF);
    if (percent <= 100 && percent != last_percent_) {
        last_percent_ = percent;
        callback_.on_percent(percent);
    }
}

}
