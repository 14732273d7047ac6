/*
 * Widens a range by both ends of another, which must hold valid bounds.
 */
#include "zqcformat/pass_one/timestamp_range.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::zqcformat::state {

void timestamp_range_t::extend(const timestamp_range_t& from_bounds)
{
    CORVANE_CHECK(is_bounds_valid(from_bounds));
    extend(from_bounds.min);
    extend(from_bounds.max);
}

}
