#pragma once

#include "qelt/pipe/packet.hpp"

#include <cstdint>

namespace qelt::pipe {

/// A decoder of one kind of packet, named by its packet family and identifier.
class CommandHandlerFunctor {
public:
    CommandHandlerFunctor(std::uint32_t familyId, std::uint32_t packetId, std::uint32_t version) noexcept
        : m_FamilyId(familyId), m_PacketId(packetId), m_Version(version)
    {
    }

    /// Decodes one packet of this handler's kind.
    virtual void operator()(const Packet& packet) = 0;

    virtual ~CommandHandlerFunctor() = default;

    std::uint32_t GetFamilyId() const noexcept { return m_FamilyId; }
    std::uint32_t GetPacketId() const noexcept { return m_PacketId; }
    std::uint32_t GetVersion() const noexcept { return m_Version; }

protected:
    CommandHandlerFunctor(const CommandHandlerFunctor&) = default;
    CommandHandlerFunctor& operator=(const CommandHandlerFunctor&) = default;

private:
    std::uint32_t m_FamilyId;
    std::uint32_t m_PacketId;
    std::uint32_t m_Version;
};

}
