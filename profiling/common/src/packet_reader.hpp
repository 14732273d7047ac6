#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qelt::pipe {

/// Reads little-endian fields from a payload, never past its end: a read that does not fit
/// returns nothing and leaves the offset where it was.
class PacketReader {
public:
    PacketReader(std::span<const std::byte> data, std::size_t offset = 0) noexcept : m_Data(data), m_Offset(offset) {}

    std::optional<std::uint8_t> ReadUint8() noexcept;
    std::optional<std::uint32_t> ReadUint32() noexcept;
    std::optional<std::uint64_t> ReadUint64() noexcept;
    /// `size` bytes as text, byte for byte.
    std::optional<std::string> ReadText(std::uint64_t size);
    /// Moves past `size` bytes; false when fewer remain.
    bool Skip(std::uint64_t size) noexcept;

    std::size_t GetOffset() const noexcept { return m_Offset; }
    std::size_t GetRemaining() const noexcept { return m_Data.size() - m_Offset; }

private:
    std::optional<std::uint64_t> ReadLittleEndian(std::size_t size) noexcept;

    std::span<const std::byte> m_Data;
    std::size_t m_Offset;
};

}
