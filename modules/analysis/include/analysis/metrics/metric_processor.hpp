#pragma once

#include "analysis/db/counters_metadata.hpp"
#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/report/cell_value.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace corvane::analysis::metrics {

/// The constants of one counter set that the top-down metrics read. Static records that outlive
/// every processor.
struct metric_consts_t {
    /// Pipeline slots per cycle; 0 in a counter set without top-down metrics.
    std::uint32_t slots = 0;
    /// Multiplies the misprediction rate taken off the front-end share (and added to bad
    /// speculation together with the back-end weight).
    std::uint32_t frontend_mispredict_weight = 0;
    /// Multiplies the misprediction rate taken off the back-end share.
    std::uint32_t backend_mispredict_weight = 0;
};

/// Computes one derived metric cell from the raw values of a report row.
class i_metric_processor_t {
public:
    virtual ~i_metric_processor_t() = default;

    /// The metric of a row of `count` values. An input whose column is at or beyond `count` is
    /// empty, and so is every result that uses it; a zero divisor gives an empty cell. A non-empty
    /// `slots_override` replaces the counter set's slot count in the top-down metrics. Never
    /// allocates.
    virtual report::cell_value_t compute(const counter_value_t* values,
                                         std::uint64_t count,
                                         const report::cell_value_t& slots_override) const = 0;

protected:
    i_metric_processor_t() = default;
    i_metric_processor_t(const i_metric_processor_t&) = default;
    i_metric_processor_t& operator=(const i_metric_processor_t&) = default;
};

/// PMU event number (64 bits, as the capture gives it) -> the counter that counted it for one metric.
using metric_event_keys_t = std::unordered_map<std::uint64_t, db::metric_event_t>;

/// Counter key -> the raw column of the report that holds it.
using report_counter_columns_t = std::unordered_map<std::uint32_t, profile::backtrace_column_uid_t>;

/// Builds the processor of one metric from what the capture recorded for it; null when an input
/// was not recorded (no event, or its counter or the cycle counter is not a column).
using metric_processor_factory_fn_t = std::unique_ptr<i_metric_processor_t>(const metric_consts_t* consts,
                                                                           const metric_event_keys_t& event_keys,
                                                                           const report_counter_columns_t& counter_columns,
                                                                           std::uint32_t cycles_key);
using metric_processor_factory_t = metric_processor_factory_fn_t*;

/// Writes the column of every input into `columns`: the cycle counter's first when `cycles_key` is
/// given, then the events in list order. False, with `columns` unspecified, when any of them
/// misses; `columns` holds exactly one place per input.
bool find_metric_inputs(const metric_event_keys_t& event_keys,
                        const report_counter_columns_t& counter_columns,
                        std::span<const std::uint32_t> events,
                        std::optional<std::uint32_t> cycles_key,
                        std::span<std::uint64_t> columns);

}
