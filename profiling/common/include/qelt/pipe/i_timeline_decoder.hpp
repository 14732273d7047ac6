#pragma once

#include <cstdint>
#include <string>

namespace qelt::pipe {

/// The kind of a relationship message, a u32 on the wire. The wire may carry any value; the
/// enumerators name the ones a consumer understands.
enum class RelationshipType : std::uint32_t {
    /// Head and tail are entities; the attribute is the label that names the link.
    EntityLink = 0,
    /// The head entity's life event: the tail is the event, the attribute its event class.
    LifeEvent = 1,
    Other = 2,
    /// An attribute of the head entity: the tail is the label holding the value, the attribute
    /// the label that names it.
    Attribute = 3,
};

struct EntityRecord {
    std::uint64_t m_Guid = 0;
};

struct EventClassRecord {
    std::uint64_t m_Guid = 0;
    /// The guid of the label that names the class.
    std::uint64_t m_NameGuid = 0;
};

struct EventRecord {
    std::uint64_t m_Guid = 0;
    std::uint64_t m_TimeStamp = 0;
    std::uint64_t m_ThreadId = 0;
};

struct LabelRecord {
    std::uint64_t m_Guid = 0;
    std::string m_Name;
};

struct RelationshipRecord {
    RelationshipType m_RelationshipType = RelationshipType::EntityLink;
    std::uint64_t m_Guid = 0;
    std::uint64_t m_HeadGuid = 0;
    std::uint64_t m_TailGuid = 0;
    std::uint64_t m_AttributeGuid = 0;
};

/// Receives the messages of timeline message packets, one call per message in payload order.
/// A call that returns Fail stops the decoding of its packet; an exception thrown by a call
/// passes through the decoder unchanged.
class ITimelineDecoder {
public:
    enum class TimelineStatus : std::uint32_t {
        Success = 0,
        Fail = 1,
    };

    virtual ~ITimelineDecoder() = default;

    virtual TimelineStatus on_entity(const EntityRecord& record) = 0;
    virtual TimelineStatus on_event_class(const EventClassRecord& record) = 0;
    virtual TimelineStatus on_event(const EventRecord& record) = 0;
    virtual TimelineStatus on_label(const LabelRecord& record) = 0;
    virtual TimelineStatus on_relationship(const RelationshipRecord& record) = 0;
};

}
