#pragma once

#include <cstddef>
#include <span>

namespace corvane::codec {

/// Reading position over one frame payload. Readers take bytes only from [position, end) and
/// advance position past what they consumed.
struct byte_cursor_t {
    const std::byte* begin = nullptr;
    const std::byte* end = nullptr;
    const std::byte* position = nullptr;

    byte_cursor_t() = default;

    explicit byte_cursor_t(std::span<const std::byte> bytes) noexcept
        : begin(bytes.data()), end(bytes.data() + bytes.size()), position(bytes.data())
    {
    }

    /// Bytes left to read; 0 when the position lies outside the payload.
    [[nodiscard]] std::size_t remaining() const noexcept
    {
        if (position < begin || position >= end) {
            return 0;
        }
        return static_cast<std::size_t>(end - position);
    }

    [[nodiscard]] bool empty() const noexcept { return remaining() == 0; }

    /// Offset of the position from the start of the payload.
    [[nodiscard]] std::size_t offset() const noexcept
    {
        return static_cast<std::size_t>(position - begin);
    }

    /// The unread bytes.
    [[nodiscard]] std::span<const std::byte> rest() const noexcept { return {position, remaining()}; }

    explicit operator bool() const noexcept { return !empty(); }
};

}
