#pragma once

#include "qelt/pipe/command_handler_functor.hpp"
#include "qelt/pipe/i_timeline_decoder.hpp"

#include <cstdint>

namespace qelt::pipe {

/// Decodes timeline message packets (labels, entities, event classes, relationships, events) and
/// hands each message to the decoder in payload order. A message that cannot be decoded, or that
/// the decoder refuses, is logged at level error and ends the packet; the messages before it have
/// taken effect.
class TimelineCaptureCommandHandler : public CommandHandlerFunctor {
public:
    /// Message types, the u32 that starts every message.
    enum class MessageType : std::uint32_t {
        Label = 0,
        Entity = 1,
        EventClass = 2,
        Relationship = 3,
        Event = 4,
    };

    /// The thread-id width stays 0 until a directory packet hands one over; packets that arrive
    /// before then are logged and ignored.
    TimelineCaptureCommandHandler(std::uint32_t familyId, std::uint32_t packetId, std::uint32_t version,
                                  ITimelineDecoder& timelineDecoder, std::uint32_t threadIdSize = 0) noexcept
        : CommandHandlerFunctor(familyId, packetId, version), m_TimelineDecoder(timelineDecoder), m_ThreadIdSize(threadIdSize)
    {
    }

    void operator()(const Packet& packet) override;

    /// The width in bytes of an event's thread id: 4 and 8 are read as such, any other width is
    /// skipped and gives thread id 0.
    void SetThreadIdSize(std::uint32_t size) noexcept { m_ThreadIdSize = size; }
    std::uint32_t GetThreadIdSize() const noexcept { return m_ThreadIdSize; }

private:
    ITimelineDecoder& m_TimelineDecoder;
    std::uint32_t m_ThreadIdSize;
};

}
