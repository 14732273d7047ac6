#pragma once

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::analysis::images {

/// Largest encoding of one packed integer.
inline constexpr std::size_t max_packed_int_size = 10;

/// Appends fields to a buffer sized beforehand for the whole record; running past it is a broken
/// invariant of the size bound.
class record_encoder_t {
public:
    explicit record_encoder_t(std::span<std::byte> buffer) noexcept : out_(buffer) {}

    void put_int(std::int64_t value)
    {
        const std::size_t n = codec::pack_int(out_.data() + used_, out_.size() - used_, value);
        if (n == 0) {
            CORVANE_FAIL("unexpected short write");
        }
        used_ += n;
    }

    void put_u64(std::uint64_t value) { put_int(static_cast<std::int64_t>(value)); }

    void put_u32(std::uint32_t value) { put_int(static_cast<std::int64_t>(value)); }

    void put_byte(std::uint8_t value)
    {
        if (used_ == out_.size()) {
            CORVANE_FAIL("unexpected short write");
        }
        out_[used_++] = static_cast<std::byte>(value);
    }

    void put_string(std::string_view text)
    {
        put_u64(text.size());
        if (text.size() > out_.size() - used_) {
            CORVANE_FAIL("unexpected short write");
        }
        for (const char c : text) {
            out_[used_++] = static_cast<std::byte>(c);
        }
    }

    /// Continues after bytes that were written into rest() directly.
    void advance_to(std::span<std::byte> rest)
    {
        used_ = static_cast<std::size_t>(rest.data() - out_.data());
    }

    std::span<std::byte> rest() const noexcept { return out_.subspan(used_); }

    std::size_t used() const noexcept { return used_; }

private:
    std::span<std::byte> out_;
    std::size_t used_ = 0;
};

}
