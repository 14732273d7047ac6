#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::ds::wunex::swtproto {

/// Assembles one little-endian unsigned number of 1 to 8 bytes from slices cut anywhere.
class number_reader_t {
public:
    explicit number_reader_t(std::uint8_t width = 4) noexcept
        : width_(width)
    {
    }

    /// Takes what the number still lacks from the front of bytes; true once it is complete.
    bool feed(std::span<const std::byte>& bytes) noexcept
    {
        while (have_ < width_ && !bytes.empty()) {
            value_ |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes.front())) << (8 * have_);
            ++have_;
            bytes = bytes.subspan(1);
        }
        return have_ == width_;
    }

    [[nodiscard]] std::uint64_t value() const noexcept { return value_; }

    /// Starts the next number, of the given width.
    void reset(std::uint8_t width) noexcept
    {
        value_ = 0;
        width_ = width;
        have_ = 0;
    }

private:
    std::uint64_t value_ = 0;
    std::uint8_t width_;
    std::uint8_t have_ = 0;
};

/// Assembles one string (a 32-bit length, then that many bytes) from slices cut anywhere. The
/// length comes off the stream, so the text grows with the bytes that really arrive.
class string_reader_t {
public:
    /// Takes what the string still lacks from the front of bytes; true once it is complete (at
    /// once after a length of 0).
    bool feed(std::span<const std::byte>& bytes);

    /// The completed text without its final 0 byte when it has one; the reader starts afresh.
    [[nodiscard]] std::string take();

private:
    number_reader_t length_{4};
    bool have_length_ = false;
    std::uint64_t remaining_ = 0;
    std::string text_;
};

}
