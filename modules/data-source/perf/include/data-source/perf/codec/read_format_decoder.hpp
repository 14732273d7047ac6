#pragma once

#include "core/codec/byte_cursor.hpp"
#include "data-source/perf/perf_read_values.hpp"

#include <cstdint>

namespace corvane::ds::perf {

class perf_record_cursor_t;

/// A read_format block of raw little-endian words (the legacy keys proc record). A read_format
/// above 31, or one without ID, is codec error 20 with context; a cut-off block codec error 2.
perf_read_values_t decode_read_format_bytes(const char* context, std::uint64_t read_format, codec::byte_cursor_t& cursor);

/// A read_format block of packed record words (PERF_RECORD_READ, samples with READ). Without
/// ID in a non-group block the entry takes sample_id. A read_format above 31, or GROUP without
/// ID, is codec error 20 with context; a cut-off block codec error 2 "perf-record-parser".
perf_read_values_t decode_read_format_packed(const char* context,
                                             std::uint64_t read_format,
                                             std::uint64_t sample_id,
                                             perf_record_cursor_t& cursor);

/// decode_read_format_packed into out, reusing its storage: samples of a group read come one after
/// another. On an error out holds what was read before it.
void decode_read_format_packed(const char* context,
                               std::uint64_t read_format,
                               std::uint64_t sample_id,
                               perf_record_cursor_t& cursor,
                               perf_read_values_t& out);

/// The same walk and checks as decode_read_format_packed, keeping nothing.
void skip_read_format_packed(const char* context, std::uint64_t read_format, perf_record_cursor_t& cursor);

}
