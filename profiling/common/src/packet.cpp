/*
 * Gives each packet its own copy of the payload, so the caller's buffer may change afterwards;
 * releasing it also sets the length to 0.
 */
#include "qelt/pipe/packet.hpp"

#include <algorithm>

namespace qelt::pipe {

Packet::Packet(std::uint32_t header, std::span<const std::byte> payload)
    : m_Header(header), m_Length(static_cast<std::uint32_t>(payload.size()))
{
    if (!payload.empty()) {
        m_Data = std::make_unique<std::byte[]>(payload.size());
        std::copy(payload.begin(), payload.end(), m_Data.get());
    }
}

void Packet::ReleasePayload() noexcept
{
    m_Data.reset();
    m_Length = 0;
}

}
