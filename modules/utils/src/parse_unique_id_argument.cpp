/*
 * Reads upid and utid filter values into a map from id to an excluded flag, with one routine
 * behind both public parsers.
 */
#include "utils/parse_unique_id_argument.hpp"

#include "read_decimal.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_any_threshold.hpp"

#include <cstdint>

namespace corvane::trelvis {
namespace {

// Returns true only when the id was added; text that is not an unsigned 64-bit number is dropped.
bool parse_unique_id_argument(std::string_view arg, unique_id_filter_map_t& ids)
{
    CORVANE_CHECK(!arg.empty());
    const bool excluded = arg.front() == '!';
    if (excluded) {
        arg.remove_prefix(1);
        CORVANE_CHECK(!arg.empty());
    }

    const auto id = read_decimal<std::uint64_t>(arg);
    if (!id) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Duplicate upid/utid filter argument " << arg << " is invalid and ignored";
        return false;
    }
    // The first mention stands: "7" followed by "!7" keeps 7 included.
    if (!ids.try_emplace(*id, excluded).second) {
        CORVANE_LOG_ANY_THRESHOLD(warning) << "Duplicate pid/tid filter argument " << arg << " is ignored";
        return false;
    }
    return true;
}

}

bool parse_upid_argument(std::string_view arg, unique_id_filter_map_t& ids)
{
    return parse_unique_id_argument(arg, ids);
}

bool parse_utid_argument(std::string_view arg, unique_id_filter_map_t& ids)
{
    return parse_unique_id_argument(arg, ids);
}

}
