#pragma once

#include "core/counter_record.hpp"
#include "core/xml/stock_counter_map.hpp"

#include <vector>

namespace corvane::zqcformat::xml {

/// The capture's recorded counters completed from their stock descriptions in events.xml: by
/// counter set and event code, else by counter name. A counter no stock entry describes keeps
/// what it has, with its counter name standing in for a missing title or name. One output per
/// input, in input order.
std::vector<counter_record_t> complete_counter_descriptions(const std::vector<counter_record_t>& counters,
                                                            const corvane::xml::stock_counter_map_t& stock);

}
