#include "qelt/pipe/timeline_directory_capture_command_handler.hpp"

#include "packet_reader.hpp"

#include <iostream>

namespace qelt::pipe {

void TimelineDirectoryCaptureCommandHandler::operator()(const Packet& packet)
{
    const std::span<const std::byte> payload = packet.GetData();
    // Stream version, pointer width, thread-id width and the declaration count: a directory
    // without declarations is exactly these 7 bytes and still states the thread-id width.
    constexpr std::size_t header_size = 7;
    if (payload.size() < header_size) {
        return;
    }
    PacketReader reader(payload);
    m_StreamVersion = *reader.ReadUint8();
    m_PointerBytes = *reader.ReadUint8();
    m_ThreadIdBytes = *reader.ReadUint8();
    const std::uint32_t count = *reader.ReadUint32();

    // Every declaration takes at least 20 bytes, so a count beyond the payload ends with the
    // first declaration that does not fit; nothing is reserved from it.
    std::size_t offset = reader.GetOffset();
    for (std::uint32_t i = 0; i < count; ++i) {
        m_SwTraceMessages.push_back(ReadSwTraceMessage(payload, offset));
    }
    m_TimelineCaptureCommandHandler.SetThreadIdSize(m_ThreadIdBytes);
    if (!m_QuietOperation) {
        Print();
    }
}

void TimelineDirectoryCaptureCommandHandler::Print() const
{
    std::cout << "Timeline directory: stream version " << unsigned{m_StreamVersion} << ", pointer bytes "
              << unsigned{m_PointerBytes} << ", thread id bytes " << unsigned{m_ThreadIdBytes} << '\n';
    for (const SwTraceMessage& message : m_SwTraceMessages) {
        std::cout << message.m_Id << ' ' << message.m_Name << " (" << message.m_UiName << "):";
        for (std::size_t i = 0; i < message.m_ArgTypes.size() || i < message.m_ArgNames.size(); ++i) {
            std::cout << ' ' << (i < message.m_ArgTypes.size() ? message.m_ArgTypes[i] : '?') << ' '
                      << (i < message.m_ArgNames.size() ? message.m_ArgNames[i] : std::string("?"));
        }
        std::cout << '\n';
    }
    std::cout.flush();
}

}
