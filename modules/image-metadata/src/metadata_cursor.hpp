#pragma once

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"
#include "core/span_utils.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::analysis::images {

/// Reads the fields of functions.bin from the front of a span, which shrinks past every field. A
/// read never looks beyond the span: a short field is a broken invariant of the file.
class metadata_cursor_t {
public:
    explicit metadata_cursor_t(std::span<const std::byte>& rest) noexcept : rest_(rest) {}

    template <typename T = std::int64_t>
    T read_int()
    {
        const auto [value, used] = codec::unpack_int<std::int64_t>(rest_);
        rest_ = span_utils::drop_front(rest_, used);
        return static_cast<T>(value);
    }

    std::uint8_t read_byte()
    {
        if (rest_.empty()) {
            CORVANE_FAIL("failed to read byte; chunk too short");
        }
        const auto value = static_cast<std::uint8_t>(rest_.front());
        rest_ = rest_.subspan(1);
        return value;
    }

    /// A count beyond the bytes left takes what remains; the next read then fails.
    std::string read_string()
    {
        const auto count = read_int<std::uint64_t>();
        const auto bytes = span_utils::subspan(rest_, 0, static_cast<std::size_t>(count));
        rest_ = rest_.subspan(bytes.size());
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    /// Exactly n bytes, or none when fewer remain (the caller checks the size).
    std::span<const std::byte> take(std::uint64_t n)
    {
        const auto bytes = span_utils::subspan(rest_, 0, static_cast<std::size_t>(n));
        rest_ = rest_.subspan(bytes.size());
        return bytes;
    }

    std::size_t remaining() const noexcept { return rest_.size(); }

private:
    std::span<const std::byte>& rest_;
};

}
