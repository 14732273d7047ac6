#pragma once

#include "data-source/nevrix/entity_model/entity_model.hpp"
#include "data-source/nevrix/i_cam_renderer.hpp"

#include "qelt/pipe/i_timeline_decoder.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane::ds::nevrix {

/// Takes the decoded timeline messages of one channel and keeps the model of the inference
/// runtime's objects, which draws them through the renderer as their life events arrive.
/// Every call answers Success; content that the model cannot take is thrown as the codec error
/// invalid_nevrix_timeline_data with the reason as its context, after which whatever the call
/// changed before the fault stays. Labels, events and event classes are kept for the channel's
/// whole life, since any later message may name them.
class timeline_event_consumer_t final : public qelt::pipe::ITimelineDecoder {
public:
    explicit timeline_event_consumer_t(i_cam_renderer_t& renderer);
    ~timeline_event_consumer_t() override;
    timeline_event_consumer_t(const timeline_event_consumer_t&) = delete;
    timeline_event_consumer_t& operator=(const timeline_event_consumer_t&) = delete;

    /// Forgets the entity of the guid.
    TimelineStatus on_entity(const qelt::pipe::EntityRecord& record) override;
    /// Classifies the event class by the text of its name label ("missing label" without one).
    TimelineStatus on_event_class(const qelt::pipe::EventClassRecord& record) override;
    TimelineStatus on_event(const qelt::pipe::EventRecord& record) override;
    TimelineStatus on_label(const qelt::pipe::LabelRecord& record) override;
    /// Links entities, delivers life events and sets attributes ("type", "name", "backendId",
    /// "processId"); a type above 3 is "Invalid RelationshipType".
    TimelineStatus on_relationship(const qelt::pipe::RelationshipRecord& record) override;

    const entitymodel::entity_model_t& model() const noexcept { return model_; }

private:
    enum class event_class_t : std::uint8_t { other = 0, start_of_life = 1, end_of_life = 2 };

    const std::string& label(std::uint64_t guid) const;
    void link(const qelt::pipe::RelationshipRecord& record);
    void life_event(const qelt::pipe::RelationshipRecord& record);
    void attribute(const qelt::pipe::RelationshipRecord& record);

    std::unordered_map<std::uint64_t, std::string> labels_;
    /// Only the timestamp of an event is ever used.
    std::unordered_map<std::uint64_t, std::uint64_t> events_;
    std::unordered_map<std::uint64_t, event_class_t> event_classes_;
    entitymodel::entity_model_t model_;
};

}
