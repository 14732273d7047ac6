#pragma once

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::analysis::images {

/// Reads the fields of functions.bin from the front of a span, which it leaves past the fields
/// read when it goes out of scope. A read never looks beyond the span: a short field is a broken
/// invariant of the file.
///
/// The position lives in the cursor rather than in the span, so that a loop over millions of
/// runs keeps it in a register instead of storing and reloading the span at every field.
class metadata_cursor_t {
public:
    explicit metadata_cursor_t(std::span<const std::byte>& rest) noexcept
        : rest_(rest)
        , at_(rest.data())
        , end_(rest.data() + rest.size())
    {
    }
    ~metadata_cursor_t() { rest_ = std::span<const std::byte>(at_, end_); }
    metadata_cursor_t(const metadata_cursor_t&) = delete;
    metadata_cursor_t& operator=(const metadata_cursor_t&) = delete;

    template <typename T = std::int64_t>
    T read_int()
    {
        const auto left = static_cast<std::size_t>(end_ - at_);
        // Most fields take one byte: a last byte is its own value, sign-extended from bit 6.
        if (left != 0) [[likely]] {
            const auto b = static_cast<std::uint8_t>(*at_);
            if ((b & 0x80) == 0) [[likely]] {
                ++at_;
                const std::uint64_t value = (b & 0x40) != 0 ? (b | ~std::uint64_t{0x7F}) : b;
                return static_cast<T>(value);
            }
        }
        if (left >= codec::max_packed_int_size) [[likely]] {
            std::uint64_t value = 0;
            if (const std::size_t used = codec::unpack_int_from_ten(at_, value); used != 0) {
                at_ += used;
                return static_cast<T>(value);
            }
        }
        // Near the end, or a malformed encoding: the general decoder says what is wrong.
        const auto [value, used] = codec::unpack_int<std::int64_t>(std::span<const std::byte>(at_, left));
        at_ += used;
        return static_cast<T>(value);
    }

    std::uint8_t read_byte()
    {
        if (at_ == end_) {
            CORVANE_FAIL("failed to read byte; chunk too short");
        }
        return static_cast<std::uint8_t>(*at_++);
    }

    /// A count beyond the bytes left takes what remains; the next read then fails.
    std::string read_string()
    {
        const std::span<const std::byte> bytes = take(read_int<std::uint64_t>());
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    /// Reads past a string as read_string does.
    void skip_string() { static_cast<void>(take(read_int<std::uint64_t>())); }

    /// Exactly n bytes, or what remains when fewer do (the caller checks the size).
    std::span<const std::byte> take(std::uint64_t n)
    {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining()));
        const std::span<const std::byte> bytes(at_, count);
        at_ += count;
        return bytes;
    }

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }

private:
    std::span<const std::byte>& rest_;
    const std::byte* at_;
    const std::byte* end_;
};

/// Reads fields from the front of bytes for the hints, which never throw: a read that would
/// fail, and a packed integer within the last ten bytes, answers false instead.
class hint_cursor_t {
public:
    explicit hint_cursor_t(std::span<const std::byte> bytes) noexcept : at_(bytes.data()), left_(bytes.size()) {}

    /// A packed integer into value.
    bool field() noexcept
    {
        if (left_ < codec::max_packed_int_size) {
            return false;
        }
        // Most fields take one byte, as metadata_cursor_t reads them.
        if (const auto b = static_cast<std::uint8_t>(*at_); (b & 0x80) == 0) [[likely]] {
            value = (b & 0x40) != 0 ? (b | ~std::uint64_t{0x7F}) : b;
            ++at_;
            --left_;
            return true;
        }
        const std::size_t used = codec::unpack_int_from_ten(at_, value);
        at_ += used;
        left_ -= used;
        return used != 0;
    }
    /// A packed integer no larger than limit.
    bool field(std::uint64_t limit) noexcept { return field() && value <= limit; }
    bool skip(std::uint64_t n) noexcept
    {
        if (n > left_) {
            return false;
        }
        at_ += n;
        left_ -= static_cast<std::size_t>(n);
        return true;
    }
    bool byte(std::uint8_t& b) noexcept
    {
        if (left_ == 0) {
            return false;
        }
        b = static_cast<std::uint8_t>(*at_++);
        --left_;
        return true;
    }
    /// A string no longer than limit.
    bool name(std::uint64_t limit = ~std::uint64_t{0}) noexcept { return field(limit) && skip(value); }

    std::size_t left() const noexcept { return left_; }
    const std::byte* at() const noexcept { return at_; }

    std::uint64_t value = 0;

private:
    const std::byte* at_;
    std::size_t left_;
};

}
