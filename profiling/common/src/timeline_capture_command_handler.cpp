/*
 * Walks a packet's payload message by message: the handler reads the type word, DecodeMessage
 * reads the fields that type calls for and passes a filled record to the decoder. Both share one
 * reader, so its offset is the only link between messages and also what the failure line reports.
 * Messages carry no total length, so after a failure there is no way to find the next one and the
 * packet ends.
 */
#include "qelt/pipe/timeline_capture_command_handler.hpp"

#include "packet_reader.hpp"
#include "qelt/pipe/log.hpp"

#include <string>

namespace qelt::pipe {

namespace {

using TimelineStatus = ITimelineDecoder::TimelineStatus;

/// Reads the fields of one message after its type word and calls the decoder. Fails when the
/// type is unknown, a field runs past the end of the payload, a label has length 0 or the
/// decoder refuses the message.
bool DecodeMessage(PacketReader& reader, std::uint32_t type, std::uint32_t threadIdSize, ITimelineDecoder& decoder)
{
    using MessageType = TimelineCaptureCommandHandler::MessageType;
    switch (static_cast<MessageType>(type)) {
    case MessageType::Label: {
        LabelRecord record;
        const auto guid = reader.ReadUint64();
        if (!guid) {
            return false;
        }
        const auto length = reader.ReadUint32();
        // Length 0 has to stop here, since the length minus 1 used below would wrap to 0xFFFFFFFF.
        if (!length || *length == 0) {
            return false;
        }
        // The text, its NUL and the padding to a multiple of 4.
        const std::uint64_t padded = (std::uint64_t{*length} + 3) / 4 * 4;
        // Covers both the text and the skip after it, so ReadText below has a value. The sum is
        // done in 64 bits: length 0xFFFFFFFF pads to 0x100000000, where 32 bits would wrap to 0
        // and pass.
        if (reader.GetRemaining() < padded) {
            return false;
        }
        record.m_Guid = *guid;
        record.m_Name = *reader.ReadText(*length - 1);
        reader.Skip(padded - (*length - 1));
        return decoder.on_label(record) == TimelineStatus::Success;
    }
    case MessageType::Entity: {
        const auto guid = reader.ReadUint64();
        if (!guid) {
            return false;
        }
        return decoder.on_entity(EntityRecord{*guid}) == TimelineStatus::Success;
    }
    case MessageType::EventClass: {
        const auto guid = reader.ReadUint64();
        // A missing guid makes the name guid empty too, so one test covers both fields.
        const auto nameGuid = guid ? reader.ReadUint64() : std::nullopt;
        if (!nameGuid) {
            return false;
        }
        return decoder.on_event_class(EventClassRecord{*guid, *nameGuid}) == TimelineStatus::Success;
    }
    case MessageType::Relationship: {
        RelationshipRecord record;
        const auto relationship = reader.ReadUint32();
        if (!relationship) {
            return false;
        }
        // Not checked against the enumerators; the decoder receives unknown numbers too and
        // decides what to do with them.
        record.m_RelationshipType = static_cast<RelationshipType>(*relationship);
        // The list follows the payload order: guid, head, tail, attribute. Reordering it would
        // swap the fields.
        for (std::uint64_t* field : {&record.m_Guid, &record.m_HeadGuid, &record.m_TailGuid, &record.m_AttributeGuid}) {
            const auto value = reader.ReadUint64();
            if (!value) {
                return false;
            }
            *field = *value;
        }
        return decoder.on_relationship(record) == TimelineStatus::Success;
    }
    case MessageType::Event: {
        EventRecord record;
        const auto timestamp = reader.ReadUint64();
        if (!timestamp) {
            return false;
        }
        record.m_TimeStamp = *timestamp;
        if (threadIdSize == 4) {
            const auto threadId = reader.ReadUint32();
            if (!threadId) {
                return false;
            }
            record.m_ThreadId = *threadId;
        } else if (threadIdSize == 8) {
            const auto threadId = reader.ReadUint64();
            if (!threadId) {
                return false;
            }
            record.m_ThreadId = *threadId;
        } else if (!reader.Skip(threadIdSize)) {
            return false;
        }
        const auto guid = reader.ReadUint64();
        if (!guid) {
            return false;
        }
        record.m_Guid = *guid;
        return decoder.on_event(record) == TimelineStatus::Success;
    }
    }
    // Reached for a type without a case; only its type word has been consumed.
    return false;
}

}

void TimelineCaptureCommandHandler::operator()(const Packet& packet)
{
    // Tested before the payload size, so even an empty packet is logged while the width is unset.
    if (m_ThreadIdSize == 0) {
        LogError("TimelineCaptureCommandHandler: m_ThreadIdSize has not been set");
        return;
    }
    const std::span<const std::byte> payload = packet.GetData();
    // Too short for any message: ignored without a line.
    constexpr std::size_t shortest_payload = 8;
    if (payload.size() < shortest_payload) {
        return;
    }
    PacketReader reader(payload);
    // A payload that ends exactly after a message leaves the loop without a log line.
    while (reader.GetRemaining() > 0) {
        std::uint32_t type = 0;
        bool decoded = false;
        if (const auto word = reader.ReadUint32()) {
            type = *word;
            decoded = DecodeMessage(reader, type, m_ThreadIdSize, m_TimelineDecoder);
        } else {
            // A type word cut short by the end of the payload: its bytes as far as they go.
            for (std::size_t shift = 0; reader.GetRemaining() > 0; shift += 8) {
                // At most three bytes are left, so the shift stops at 16. Consuming them puts the
                // logged offset at the payload's end.
                type |= std::uint32_t{*reader.ReadUint8()} << shift;
            }
        }
        // The offset logged is where the last successful read ended, not where the message began.
        // An entity at offset 12 whose guid is cut short reports 16; one the decoder refuses
        // reports its end, 24.
        if (!decoded) {
            LogError("Decode of timeline message type [" + std::to_string(type) + "] at offset [" +
                     std::to_string(reader.GetOffset()) + "] failed");
            return;
        }
    }
}

}
