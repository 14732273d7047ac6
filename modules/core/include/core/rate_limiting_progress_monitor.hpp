#pragma once

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/monotonic_clock.hpp"
#include "core/progress_monitor.hpp"

#include <cstdint>
#include <limits>

namespace corvane {

namespace detail {

/// done * 100 / total, 0 when total is 0. Formed in 128 bits so that huge counts do not wrap
/// into a meaningless percentage.
constexpr std::uint64_t progress_percent(std::uint64_t done, std::uint64_t total) noexcept
{
    if (total == 0) {
        return 0;
    }
    const unsigned __int128 percent = static_cast<unsigned __int128>(done) * 100U / total;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    return percent > largest ? largest : static_cast<std::uint64_t>(percent);
}

}

/// Turns a job's stream of update calls into few consumer events: a new step or a changed
/// percentage is forwarded at once, an unchanged one only when the previous call is longer than
/// the interval ago. Steps other than First and Last are reported finished with their time, and
/// entering Last (or destroying the monitor in a middle step) reports the total run time.
///
/// Consumer is the consumer's reference type; Clock gives monotonic nanoseconds (tests pass a
/// manual one).
template <typename S,
          S First,
          S Last,
          typename Consumer = abstract_progress_monitor_consumer_t<S>&,
          unsigned IntervalSeconds = 1,
          typename Clock = monotonic_clock_t>
class rate_limiting_progress_monitor_t final : public progress_monitor_t<S> {
public:
    explicit rate_limiting_progress_monitor_t(Consumer consumer, Clock clock = Clock())
        : consumer_(consumer), clock_(clock), start_time_(clock_()), step_start_time_(start_time_),
          last_step_update_time_(start_time_), last_update_time_(start_time_)
    {
    }

    rate_limiting_progress_monitor_t(const rate_limiting_progress_monitor_t&) = delete;
    rate_limiting_progress_monitor_t& operator=(const rate_limiting_progress_monitor_t&) = delete;

    ~rate_limiting_progress_monitor_t() override
    {
        try {
            if (in_middle_step()) {
                const std::uint64_t now = clock_();
                consumer_.on_step_finished(step_, now - step_start_time_);
                step_start_time_ = now;
                consumer_.on_finished(now - start_time_);
            }
        }
        catch (...) {
            // A job that ends must not fail because its last progress lines could not be shown.
        }
    }

    void update_step(S new_step, std::uint64_t done, std::uint64_t total) override
    {
        const std::uint64_t percent = detail::progress_percent(done, total);
        const std::uint64_t now = clock_();
        const bool changed = new_step != step_;
        bool finished = false;
        if (changed && in_middle_step()) {
            consumer_.on_step_finished(step_, now - step_start_time_);
            step_start_time_ = now;
            if (new_step == Last) {
                consumer_.on_finished(now - start_time_);
                finished = true;
            }
        }
        if (!finished && new_step != Last
            && (changed || now - last_step_update_time_ > interval_limit || percent != last_step_percent_)) {
            consumer_.on_progress(new_step, percent, done, total, now - step_start_time_);
        }
        step_ = new_step;
        last_step_update_time_ = now;
        last_update_time_ = now;
        last_step_percent_ = percent;
        last_update_percent_ = 0;
    }

    void update(std::uint64_t done, std::uint64_t total) override
    {
        const std::uint64_t percent = detail::progress_percent(done, total);
        const std::uint64_t now = clock_();
        if (step_ != Last && (now - last_update_time_ > interval_limit || percent != last_update_percent_)) {
            consumer_.on_progress_continued(step_, percent, done, total, now - last_step_update_time_);
        }
        last_update_time_ = now;
        last_update_percent_ = percent;
    }

private:
    /// An elapsed time above this is longer than the interval.
    static constexpr std::uint64_t interval_limit = std::uint64_t{IntervalSeconds} * 1000000000U - 1U;
    static_assert(IntervalSeconds > 0);

    bool in_middle_step() const noexcept { return step_ != First && step_ != Last; }

    Consumer consumer_;
    [[no_unique_address]] Clock clock_;
    std::uint64_t start_time_;
    std::uint64_t step_start_time_;
    std::uint64_t last_step_update_time_;
    std::uint64_t last_update_time_;
    S step_ = First;
    std::uint64_t last_step_percent_ = 0;
    std::uint64_t last_update_percent_ = 0;
};

}
