/*
 * Turns a from-to text into a time window, writing to the range only once the whole text is
 * accepted, so a rejected argument never blocks a later valid one.
 */
#include "utils/parse_between_argument.hpp"

#include "read_decimal.hpp"

#include "core/log_any_threshold.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace corvane::trelvis {

void parse_between_argument(std::string_view value, between_range_t& range)
{
    if (range.set) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Ignoring duplicate between argument: " << value;
        return;
    }
    // The first dash is the separator, so a lower bound cannot carry a minus sign: "-5-10" leaves
    // "5-10" as the upper side, which is not a number.
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Invalid between argument missing '-': " << value;
        return;
    }
    if (value.size() == 1) {
        // "-" alone names the whole capture, which is what an unset window already means.
        return;
    }

    const std::string_view before = value.substr(0, dash);
    const std::string_view after = value.substr(dash + 1);
    // A missing side leaves that end open: "-500" gives -1 to 500, and "500-" gives 500 to the
    // largest int64.
    const std::optional<std::int64_t> from =
        before.empty() ? std::optional<std::int64_t>(-1) : read_decimal<std::int64_t>(before);
    const std::optional<std::int64_t> to =
        after.empty() ? std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max())
                      : read_decimal<std::int64_t>(after);
    if (!from || !to) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Invalid between argument: " << value;
        return;
    }
    if (*from >= *to) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Invalid between time-range, ignoring: " << value;
        return;
    }
    range.from = *from;
    range.to = *to;
    range.set = true;
}

}
