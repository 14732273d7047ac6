#pragma once

#include "core/codec/byte_cursor.hpp"

#include <string>

namespace corvane::codec {

/// The bytes up to the first 0 byte, which is consumed; without one, the rest of the payload.
std::string read_nul_terminated_string(byte_cursor_t& cursor);

/// A packed 32-bit signed length n, then n bytes; n <= 0 is an empty text. A cut-off length or
/// text is codec error 2 with context.
std::string read_summary_string(const char* context, byte_cursor_t& cursor);

}
