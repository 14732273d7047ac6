#pragma once

#include "qelt/pipe/i_timeline_decoder.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qelt::pipe::test {

/// Records every callback as one line of text; it can refuse or throw at a chosen call.
class RecordingTimelineDecoder : public ITimelineDecoder {
public:
    TimelineStatus on_entity(const EntityRecord& record) override;
    TimelineStatus on_event_class(const EventClassRecord& record) override;
    TimelineStatus on_event(const EventRecord& record) override;
    TimelineStatus on_label(const LabelRecord& record) override;
    TimelineStatus on_relationship(const RelationshipRecord& record) override;

    std::vector<std::string> m_Calls;
    /// The call (counted from 0) that returns Fail.
    std::optional<std::size_t> m_FailAt;
    /// The call (counted from 0) that throws std::runtime_error("refused").
    std::optional<std::size_t> m_ThrowAt;

private:
    TimelineStatus Record(std::string call);
};

}
