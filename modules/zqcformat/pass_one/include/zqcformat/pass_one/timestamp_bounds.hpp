#pragma once

#include "zqcformat/pass_one/timestamp_tuple.hpp"

namespace corvane::zqcformat::state {

/// The time span of one piece of an external channel, by the tuple order.
struct timestamp_bounds_t {
    timestamp_tuple_t earliest;
    timestamp_tuple_t latest;
    bool valid = false;

    /// The first tuple sets both ends; later ones widen them (an unset tuple becomes the earliest).
    /// Set tuples of different clocks throw std::invalid_argument.
    void extend(const timestamp_tuple_t& tuple);
};

}
