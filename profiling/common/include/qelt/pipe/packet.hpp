#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qelt::pipe {

/// One packet of a timeline stream: its header word and its own copy of the payload, so that it
/// outlives the frame it was cut from for as long as it is being routed.
class Packet {
public:
    Packet() = default;
    /// Copies the payload.
    Packet(std::uint32_t header, std::span<const std::byte> payload);

    Packet(Packet&&) noexcept = default;
    Packet& operator=(Packet&&) noexcept = default;

    std::uint32_t GetHeader() const noexcept { return m_Header; }
    /// Bits 31..26 of the header word.
    std::uint32_t GetPacketFamily() const noexcept { return (m_Header >> 26) & 0x3f; }
    /// Bits 25..16 of the header word.
    std::uint32_t GetPacketId() const noexcept { return (m_Header >> 16) & 0x3ff; }
    std::uint32_t GetLength() const noexcept { return m_Length; }
    std::span<const std::byte> GetData() const noexcept { return {m_Data.get(), m_Length}; }

    /// Frees the payload; the packet is then empty.
    void ReleasePayload() noexcept;

private:
    std::uint32_t m_Header = 0;
    std::uint32_t m_Length = 0;
    std::unique_ptr<std::byte[]> m_Data;
};

}
