/*
 * Translates zqcformat progress events into generic ones and forwards them to the wrapped
 * consumer. Steps outside indexing keep their figures; the indexing sub-steps become one generic
 * step with recomputed percent, done and total, and with time summed over the sub-steps. Continued
 * progress has a time sum of its own, apart from the one shared by normal progress and step ends.
 */
#include "captures/zqcformat_progress_monitor_adapter.hpp"

#include "core/assertion_failure.hpp"

#include <optional>

namespace corvane::captures {
namespace {

using step_t = zqcformat::capture::zqcformat_progress_step_t;
using generic_t = generic_db_generation_progress_step_t;

// The range test needs the indexing steps to be numbered without gaps between these two bounds;
// the static_assert in add ties their count to indexing_steps.
constexpr auto first_indexing = static_cast<std::uint32_t>(step_t::index_external_channels);
constexpr auto last_indexing = static_cast<std::uint32_t>(step_t::index_database_setup);

/// The indexing sub-step number (0 to 4) of a step, or none.
std::optional<std::size_t> indexing_sub_step(step_t step)
{
    const auto value = static_cast<std::uint32_t>(step);
    if (value >= first_indexing && value <= last_indexing) {
        return value - first_indexing;
    }
    return std::nullopt;
}

/// The generic step of a step outside indexing; fails for a value that is no step.
generic_t generic_step_of(step_t step)
{
    switch (step) {
        case step_t::start: return generic_t::start;
        case step_t::pass_one: return generic_t::pass_one;
        case step_t::pass_two: return generic_t::pass_two;
        case step_t::done: return generic_t::done;
        // Indexing steps don't get here, because callers try indexing_sub_step first.
        default: break;
    }
    CORVANE_FAIL("Invalid zqcformat_progress_step_t");
}

// Each sub-step fills a fifth of the range: k 1 at 60 percent gives 20 + 12 = 32. The division
// drops the remainder, so k 4 at 99 percent gives 80 + 19 = 99 and reaches 100 only at 100
// percent.
std::uint64_t indexing_percent(std::size_t k, std::uint64_t percent)
{
    return 20 * k + percent / 5;
}

}

// Returns the sum of the longest time seen in each sub-step. For one k, times of 5, 1 and 7 return
// 5, 5 and 7.
std::uint64_t zqcformat_progress_monitor_adapter_t::indexing_time_t::add(std::size_t k, std::uint64_t elapsed_ns) noexcept
{
    static_assert(last_indexing - first_indexing + 1 == indexing_steps);
    // Only time beyond the sub-step's longest so far is new. A shorter time (the monitor
    // measures continued progress from the last step update, and a step may be entered again)
    // must not lower the sum: unsigned, that would wrap.
    if (elapsed_ns > max[k]) {
        total += elapsed_ns - max[k];
        max[k] = elapsed_ns;
    }
    return total;
}

void zqcformat_progress_monitor_adapter_t::on_progress(step_t step, std::uint64_t percent, std::uint64_t done,
                                                        std::uint64_t total, std::uint64_t elapsed_ns)
{
    if (const auto k = indexing_sub_step(step)) {
        const std::uint64_t accumulated = progress_time_.add(*k, elapsed_ns);
        generic_consumer_.on_progress(generic_t::indexing, indexing_percent(*k, percent), *k, indexing_steps,
                                      accumulated);
        return;
    }
    // An invalid step fails while the arguments are evaluated, so the consumer is not called.
    generic_consumer_.on_progress(generic_step_of(step), percent, done, total, elapsed_ns);
}

void zqcformat_progress_monitor_adapter_t::on_progress_continued(step_t step, std::uint64_t percent,
                                                                  std::uint64_t done, std::uint64_t total,
                                                                  std::uint64_t elapsed_ns)
{
    if (const auto k = indexing_sub_step(step)) {
        const std::uint64_t accumulated = continued_time_.add(*k, elapsed_ns);
        generic_consumer_.on_progress_continued(generic_t::indexing, indexing_percent(*k, percent), *k,
                                                indexing_steps, accumulated);
        return;
    }
    generic_consumer_.on_progress_continued(generic_step_of(step), percent, done, total, elapsed_ns);
}

void zqcformat_progress_monitor_adapter_t::on_step_finished(step_t step, std::uint64_t elapsed_ns)
{
    if (const auto k = indexing_sub_step(step)) {
        const std::uint64_t accumulated = progress_time_.add(*k, elapsed_ns);
        // Earlier sub-steps only add their time. The generic step ends once, when the last
        // sub-step finishes, with the time of them all.
        if (*k == indexing_steps - 1) {
            generic_consumer_.on_step_finished(generic_t::indexing, accumulated);
        }
        return;
    }
    generic_consumer_.on_step_finished(generic_step_of(step), elapsed_ns);
}

void zqcformat_progress_monitor_adapter_t::on_finished(std::uint64_t elapsed_ns)
{
    generic_consumer_.on_finished(elapsed_ns);
}

}
