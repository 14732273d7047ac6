#pragma once

#include "data-source/perf/codec/sample_id_extractor.hpp"
#include "data-source/perf/perf_attr_table.hpp"

#include <cstdint>
#include <optional>

namespace corvane::ds::perf {

class perf_record_cursor_t;

/// The body of a PERF_RECORD_READ (the cursor after its header): its trailer is found first, from
/// a copy of the cursor, because its attribute's read_format lays out the values before it; then
/// pid/tid and the values are read and dropped. Nothing when fewer words remain than the trailer
/// fields of the attribute's sample_type (the record is then skipped). A trailer that names no
/// attribute is codec error 29; the trailer's own errors are sample_id_extractor_t's.
std::optional<perf_sample_id_t> decode_read_record(std::uint64_t common_sample_type,
                                                   const perf_attr_table_t& attributes,
                                                   perf_record_cursor_t& cursor);

}
