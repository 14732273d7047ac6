/*
 * Widens the earliest and latest tuple to take in one more; the first tuple sets both.
 */
#include "zqcformat/pass_one/timestamp_bounds.hpp"

namespace corvane::zqcformat::state {

void timestamp_bounds_t::extend(const timestamp_tuple_t& tuple)
{
    if (!valid) {
        earliest = tuple;
        latest = tuple;
        valid = true;
        return;
    }
    if (tuple < earliest) {
        earliest = tuple;
    }
    if (latest < tuple) {
        latest = tuple;
    }
}

}
