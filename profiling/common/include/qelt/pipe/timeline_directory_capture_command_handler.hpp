#pragma once

#include "qelt/pipe/command_handler_functor.hpp"
#include "qelt/pipe/sw_trace_message.hpp"
#include "qelt/pipe/timeline_capture_command_handler.hpp"

#include <cstdint>
#include <vector>

namespace qelt::pipe {

/// Decodes timeline directory packets: the stream's message declarations and the width of its
/// thread ids, which it hands to the message decoder once the whole directory was read.
class TimelineDirectoryCaptureCommandHandler : public CommandHandlerFunctor {
public:
    /// A quiet handler prints nothing; otherwise each directory is written to standard output.
    TimelineDirectoryCaptureCommandHandler(std::uint32_t familyId, std::uint32_t packetId, std::uint32_t version,
                                           TimelineCaptureCommandHandler& timelineCaptureCommandHandler,
                                           bool quietOperation = false) noexcept
        : CommandHandlerFunctor(familyId, packetId, version),
          m_TimelineCaptureCommandHandler(timelineCaptureCommandHandler),
          m_QuietOperation(quietOperation)
    {
    }

    /// A payload shorter than its 7-byte header is ignored. A bad declaration throws ProfilingException; the
    /// declarations before it are kept and the message decoder keeps its thread-id width.
    void operator()(const Packet& packet) override;

    /// Every declaration decoded so far, in arrival order over all directory packets.
    const std::vector<SwTraceMessage>& GetSwTraceMessages() const noexcept { return m_SwTraceMessages; }

    /// The header of the last directory packet that had one.
    std::uint8_t GetStreamVersion() const noexcept { return m_StreamVersion; }
    std::uint8_t GetPointerBytes() const noexcept { return m_PointerBytes; }
    std::uint8_t GetThreadIdBytes() const noexcept { return m_ThreadIdBytes; }

private:
    void Print() const;

    std::uint8_t m_StreamVersion = 0;
    std::uint8_t m_PointerBytes = 0;
    std::uint8_t m_ThreadIdBytes = 0;
    std::vector<SwTraceMessage> m_SwTraceMessages;
    TimelineCaptureCommandHandler& m_TimelineCaptureCommandHandler;
    bool m_QuietOperation;
};

}
