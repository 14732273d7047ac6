#pragma once

#include "core/codec/byte_cursor.hpp"
#include "data-source/perf/perf_event_attr.hpp"

#include <cstdint>

namespace corvane::ds::perf {

/// A pea proc record: the attribute and the key the capture daemon gave it.
struct decoded_perf_event_attr_t {
    std::int32_t key = 0;
    perf_event_attr_t attr;
};

/// Reads a raw little-endian perf_event_attr of any revision, then the packed key
/// ("proc.record.pea.key"). Fields beyond the declared size are 0; bytes of later revisions
/// are skipped. A field only partly inside the size, or later-revision bytes cut off by the
/// frame, is codec error 16; a field cut off by the frame is codec error 2.
decoded_perf_event_attr_t decode_perf_event_attr(codec::byte_cursor_t& cursor);

/// One 8-byte field against the attribute bytes still declared: 0 without reading when none are
/// left, codec error 16 with the field's name when fewer than 8 are, else the little-endian value.
std::uint64_t read_perf_attr_field(const char* context, std::uint32_t& remaining, codec::byte_cursor_t& cursor);

}
