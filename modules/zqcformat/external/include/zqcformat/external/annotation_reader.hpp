#pragma once

#include "core/codec/byte_cursor.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::zqcformat::external {

/// A cursor over the body of one annotation message. Each read advances past what it took; a
/// number or colour the body is too short for is codec error 2 (15 for a signed LEB128 number
/// longer than ten bytes), with the context "Invalid encoding in annotation data". Texts never
/// fail: at the end of the body they are empty. The views returned point into the body.
class annotation_reader_t {
public:
    explicit annotation_reader_t(std::span<const std::byte> body) noexcept : cursor_(body) {}

    /// A time in nanoseconds of the perf_clockid clock.
    std::uint64_t read_timestamp() { return static_cast<std::uint64_t>(read_sleb128_64()); }
    /// A 32-bit field: the low 32 bits of the number.
    std::uint32_t read_sleb128() { return static_cast<std::uint32_t>(read_sleb128_64()); }
    std::int64_t read_sleb128_64();
    /// Four bytes red, green, blue, alpha as one ARGB value.
    std::uint32_t read_colour();
    /// The bytes up to the next zero byte, which is consumed, or to the end of the body.
    std::string_view read_cstring() noexcept;
    /// Every byte left, but for a zero byte that ends the body.
    std::string_view read_rest() noexcept;
    /// Every byte left, as it is.
    std::span<const std::byte> read_bytes() noexcept;

    [[nodiscard]] std::size_t remaining() const noexcept { return cursor_.remaining(); }

private:
    codec::byte_cursor_t cursor_;
};

}
