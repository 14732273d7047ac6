/*
 * Builds the fixed-width reads on one little-endian loop; every read checks the remaining bytes
 * first and moves the offset only when it succeeds.
 */
#include "packet_reader.hpp"

namespace qelt::pipe {

std::optional<std::uint64_t> PacketReader::ReadLittleEndian(std::size_t size) noexcept
{
    if (GetRemaining() < size) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The first byte is the lowest: 02 01 00 00 gives 0x102. The byte is widened to 64 bits
        // before the shift, which reaches 56 for the eighth byte.
        value |= std::uint64_t{std::to_integer<std::uint8_t>(m_Data[m_Offset + i])} << (8 * i);
    }
    m_Offset += size;
    return value;
}

std::optional<std::uint8_t> PacketReader::ReadUint8() noexcept
{
    const auto value = ReadLittleEndian(1);
    return value ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value)) : std::nullopt;
}

std::optional<std::uint32_t> PacketReader::ReadUint32() noexcept
{
    const auto value = ReadLittleEndian(4);
    return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

std::optional<std::uint64_t> PacketReader::ReadUint64() noexcept
{
    return ReadLittleEndian(8);
}

std::optional<std::string> PacketReader::ReadText(std::uint64_t size)
{
    // Compared at full 64-bit width before the narrowing to size_t, so an oversized length never
    // sizes the string.
    if (GetRemaining() < size) {
        return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const char*>(m_Data.data() + m_Offset);
    std::string text(begin, static_cast<std::size_t>(size));
    m_Offset += static_cast<std::size_t>(size);
    return text;
}

bool PacketReader::Skip(std::uint64_t size) noexcept
{
    if (GetRemaining() < size) {
        return false;
    }
    m_Offset += static_cast<std::size_t>(size);
    return true;
}

}
