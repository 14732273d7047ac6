#pragma once

#include "core/codec/byte_cursor.hpp"

#include <cstdint>

namespace corvane::codec {

/// Eight bytes, least significant first; codec error 2 with context when any is missing.
std::uint64_t read_u64_le(const char* context, byte_cursor_t& cursor);

/// Four bytes, least significant first; codec error 2 with context when any is missing.
std::uint32_t read_u32_le(const char* context, byte_cursor_t& cursor);

}
