#pragma once

#include "core/codec/read_packed_int.hpp"

#include <cstdint>

namespace corvane::zqcformat::codec {

/// Packed frame fields narrower than 64 bits keep the low bits of the decoded value, so a signed
/// 32-bit -1 is the single byte 0x7F. Errors as read_packed_int.
inline std::int32_t read_packed_i32(const char* context, corvane::codec::byte_cursor_t& cursor)
{
    return static_cast<std::int32_t>(corvane::codec::read_packed_int(context, cursor));
}

inline std::uint32_t read_packed_u32(const char* context, corvane::codec::byte_cursor_t& cursor)
{
    return static_cast<std::uint32_t>(corvane::codec::read_packed_int(context, cursor));
}

inline std::uint64_t read_packed_u64(const char* context, corvane::codec::byte_cursor_t& cursor)
{
    return static_cast<std::uint64_t>(corvane::codec::read_packed_int(context, cursor));
}

}
