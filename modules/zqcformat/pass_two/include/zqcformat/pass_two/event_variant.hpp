#pragma once

#include "data-source/perf/perf_register_values.hpp"
#include "zqcformat/events/event_variant.hpp"
// The queue packs backtraces wherever it is instantiated over this variant.
#include "zqcformat/pass_two/queued_backtrace_codec.hpp"

namespace corvane::zqcformat::pass_two {

/// The pass-two event of one machine: backtrace samples carry the perf user registers.
using event_variant_t = basic_event_variant_t<ds::perf::perf_register_values_t>;

}
