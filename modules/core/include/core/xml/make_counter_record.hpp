#pragma once

#include "core/counter_record.hpp"
#include "core/xml/counter_description.hpp"
#include "core/xml/stock_counter_map.hpp"

#include <optional>
#include <string_view>

namespace corvane::xml {

/// A recorded counter completed from its stock description: the stock counter's display
/// attributes, the recorded counter's identity, source flags and (when the stock counter is
/// per core) core count. The name gains " (<option>)" and " (<counter set title>)" when given.
counter_record_t make_counter_record(const counter_record_t& recorded, const stock_counter_t& stock,
                                     std::string_view counter_set_title,
                                     const std::optional<stock_counter_map_t::option_ref_t>& option);

}
