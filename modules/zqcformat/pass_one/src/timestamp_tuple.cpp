/*
 * Raises the error for comparing times of different clocks, which share no order.
 */
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <stdexcept>

namespace corvane::zqcformat::state::detail {

void throw_different_clock_sources()
{
    throw std::invalid_argument("cannot compare timestamp_tuple_t with different clock sources");
}

}
