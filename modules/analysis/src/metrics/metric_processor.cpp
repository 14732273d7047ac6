/*
 * Finds the report column of each input in two steps, from event number to counter key and from
 * key to column, and stops at the first one missing.
 */
#include "analysis/metrics/metric_processor.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::metrics {

bool find_metric_inputs(const metric_event_keys_t& event_keys,
                        const report_counter_columns_t& counter_columns,
                        std::span<const std::uint32_t> events,
                        std::optional<std::uint32_t> cycles_key,
                        std::span<std::uint64_t> columns)
{
    CORVANE_CHECK(columns.size() == events.size() + (cycles_key ? 1 : 0));
    std::size_t next = 0;
    const auto column_of = [&](std::uint32_t counter_key) {
        const auto column = counter_columns.find(counter_key);
        if (column == counter_columns.end()) {
            return false;
        }
        // The position advances only after a successful lookup, so columns follow input order.
        // When the function returns false, earlier entries may already be written.
        columns[next++] = static_cast<std::uint64_t>(column->second);
        return true;
    };
    if (cycles_key && !column_of(*cycles_key)) {
        return false;
    }
    for (const std::uint32_t event : events) {
        const auto key = event_keys.find(event);
        if (key == event_keys.end() || !column_of(key->second.key)) {
            return false;
        }
    }
    return true;
}

}
