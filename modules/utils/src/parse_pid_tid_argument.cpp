#include "utils/parse_pid_tid_argument.hpp"

#include "read_decimal.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_any_threshold.hpp"

#include <cstdint>
#include <string>

namespace corvane::trelvis {

void parse_pid_tid_argument(std::string_view arg, pid_tid_filter_map_t& ids, name_filter_list_t& names)
{
    CORVANE_CHECK(!arg.empty());
    const bool excluded = arg.front() == '!';
    if (excluded) {
        arg.remove_prefix(1);
        CORVANE_CHECK(!arg.empty());
    }

    if (const auto id = read_decimal<std::int32_t>(arg)) {
        // The first mention of an id decides whether it is included or excluded.
        if (!ids.try_emplace(*id, excluded).second) {
            CORVANE_LOG_ANY_THRESHOLD(warning) << "Duplicate pid/tid filter argument " << arg << " is ignored";
        }
        return;
    }
    if (excluded) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Invalid pid/tid filter argument " << arg << " is ignored";
        return;
    }
    // Ids too large for 32 bits end up here as well and are matched as names.
    names.emplace_back(std::string(arg));
}

}
