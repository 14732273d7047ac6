/*
 * Formats progress as a percentage, the counts and an average rate since the start, using decimal
 * units.
 */
#include "core/console_progress_monitor.hpp"

#include <limits>

namespace corvane::detail {

void write_progress_rate(std::ostream& os, std::uint64_t done, std::uint64_t elapsed_ns)
{
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    // With no time elapsed there is no rate to divide out, so 0 is shown.
    if (!(seconds > 0)) {
        os << 0;
        return;
    }
    const double per_second = static_cast<double>(done) / seconds;
    // Converting a double beyond the 64-bit range is undefined; such a rate saturates instead.
    constexpr double beyond_range = 18446744073709551616.0;  // 2^64
    const std::uint64_t rate =
        per_second >= beyond_range ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(per_second);
    // Integer division drops the remainder: 1500 items in 0.5 s are 3000 per second, shown as
    // "3k", and 1999999 per second is shown as "1M".
    if (rate > 999999999U) {
        os << rate / 1000000000U << 'G';
    }
    else if (rate >= 1000000U) {
        os << rate / 1000000U << 'M';
    }
    else if (rate >= 1000U) {
        os << rate / 1000U << 'k';
    }
    else {
        os << rate;
    }
}

void write_progress_counts(std::ostream& os, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                           std::uint64_t elapsed_ns)
{
    os << percent << "% (" << done << '/' << total << "), ";
    write_progress_rate(os, done, elapsed_ns);
    os << " / S";
}

}
