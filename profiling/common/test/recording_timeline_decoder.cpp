/*
 * Turns each callback into a line of text and sends it through Record, which stores it and then
 * picks the outcome. Tests set the failing or throwing call beforehand and compare the stored
 * lines afterwards.
 */
#include "recording_timeline_decoder.hpp"

#include <stdexcept>

namespace qelt::pipe::test {

ITimelineDecoder::TimelineStatus RecordingTimelineDecoder::Record(std::string call)
{
    const std::size_t index = m_Calls.size();
    // Stored before the outcome is decided, so a call that throws or returns Fail still appears in
    // the list. The index was taken before the push and therefore counts from 0.
    m_Calls.push_back(std::move(call));
    if (m_ThrowAt == index) {
        throw std::runtime_error("refused");
    }
    // An unset optional compares unequal to every index, so by default each call succeeds.
    return m_FailAt == index ? TimelineStatus::Fail : TimelineStatus::Success;
}

ITimelineDecoder::TimelineStatus RecordingTimelineDecoder::on_entity(const EntityRecord& record)
{
    return Record("entity " + std::to_string(record.m_Guid));
}

ITimelineDecoder::TimelineStatus RecordingTimelineDecoder::on_event_class(const EventClassRecord& record)
{
    return Record("event_class " + std::to_string(record.m_Guid) + " name " + std::to_string(record.m_NameGuid));
}

ITimelineDecoder::TimelineStatus RecordingTimelineDecoder::on_event(const EventRecord& record)
{
    return Record("event " + std::to_string(record.m_Guid) + " at " + std::to_string(record.m_TimeStamp) + " tid " +
                  std::to_string(record.m_ThreadId));
}

ITimelineDecoder::TimelineStatus RecordingTimelineDecoder::on_label(const LabelRecord& record)
{
    return Record("label " + std::to_string(record.m_Guid) + " '" + record.m_Name + "'");
}

ITimelineDecoder::TimelineStatus RecordingTimelineDecoder::on_relationship(const RelationshipRecord& record)
{
    // Printed as a number so that types without an enumerator stay visible.
    return Record("relationship " + std::to_string(static_cast<std::uint32_t>(record.m_RelationshipType)) + " " +
                  std::to_string(record.m_Guid) + " " + std::to_string(record.m_HeadGuid) + " -> " +
                  std::to_string(record.m_TailGuid) + " by " + std::to_string(record.m_AttributeGuid));
}

}
