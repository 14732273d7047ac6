#pragma once

#include "core/codec/byte_cursor.hpp"

#include <cstdint>

namespace corvane::codec {

/// Decodes one signed LEB128 field of at most ten bytes; the caller narrows the result.
/// Running out of bytes is codec error 2, an eleventh byte codec error 15, both with context.
std::int64_t read_packed_int(const char* context, byte_cursor_t& cursor);

}
