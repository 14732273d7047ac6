#pragma once

#include "data-source/ftrace/tracepoint_format.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::ds::ftrace {

/// One field of a tracepoint record; the alternative's index is the value's tag. The empty
/// alternative (tag 0) stands for a field that does not fit into the record.
using tracepoint_value_t = std::variant<std::monostate,
                                        bool,
                                        std::int8_t,
                                        std::int16_t,
                                        std::int32_t,
                                        std::int64_t,
                                        std::uint8_t,
                                        std::uint16_t,
                                        std::uint32_t,
                                        std::uint64_t,
                                        std::string,
                                        std::vector<bool>,
                                        std::vector<std::int8_t>,
                                        std::vector<std::int16_t>,
                                        std::vector<std::int32_t>,
                                        std::vector<std::int64_t>,
                                        std::vector<std::uint8_t>,
                                        std::vector<std::uint16_t>,
                                        std::vector<std::uint32_t>,
                                        std::vector<std::uint64_t>>;

/// Reads the field from a record whose first byte is the tracepoint record's byte 0. Never fails
/// on a short record; a field type the format parser cannot produce is an assertion failure.
tracepoint_value_t read_tracepoint_value(const tracepoint_field_t& field, std::span<const std::byte> record);

/// An integer field of any width, zero-extended (a signed byte holding -1 reads as 255).
std::optional<std::uint64_t> read_tracepoint_u64(const tracepoint_field_t& field, std::span<const std::byte> record);
/// An 8 to 32-bit integer field, zero-extended; nothing for 64-bit fields.
std::optional<std::uint32_t> read_tracepoint_u32(const tracepoint_field_t& field, std::span<const std::byte> record);
/// An 8 to 32-bit integer field, signed 8 and 16-bit ones sign-extended; nothing for 64-bit fields.
std::optional<std::int32_t> read_tracepoint_int(const tracepoint_field_t& field, std::span<const std::byte> record);
/// An integer field of any width, signed ones sign-extended and unsigned ones zero-extended.
std::optional<std::int64_t> read_tracepoint_i64(const tracepoint_field_t& field, std::span<const std::byte> record);

}
