#pragma once

#include "data-source/perf/perf_attr_table.hpp"
#include "data-source/perf/perf_event_attr.hpp"
#include "data-source/perf/perf_read_values.hpp"

#include <cstdint>
#include <map>
#include <span>

namespace corvane::zqcformat::state {

/// Registers an attribute of a pea proc record under its key. Every later perf record is read
/// through the id bits the first attribute fixes, so an attribute that does not share them, a
/// key reused for another attribute, or side-band records without sample ids fail with codec
/// error 16. The same attribute sent again changes nothing.
void register_perf_attribute(ds::perf::perf_attr_table_t& table, std::int32_t key, const ds::perf::perf_event_attr_t& attr);

/// Applies a keys record: every (id, key) pair in ascending id order, a later record for an id
/// replacing the earlier one.
void apply_perf_sample_keys(ds::perf::perf_attr_table_t& table, const std::map<std::uint64_t, std::int32_t>& keys);

/// Applies a legacy_keys record: the i-th value entry's id names the i-th key. A block with fewer
/// entries than keys is codec error 17 and applies nothing.
void apply_perf_legacy_keys(ds::perf::perf_attr_table_t& table,
                            std::span<const std::int32_t> keys,
                            const ds::perf::perf_read_values_t& values);

}
