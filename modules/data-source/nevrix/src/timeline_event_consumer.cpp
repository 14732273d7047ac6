/*
 * Turns the channel's decoded records into calls on the entity model. Labels, events and event
 * classes are stored by guid as they arrive, and relationships then look them up, so a record must
 * come before the relationship that names it. A missing label, event or event class is refused,
 * whereas links and life events for an entity that the model does not hold are dropped. The "type"
 * attribute creates the entity, so it has to precede them; only a name may come earlier and wait.
 */
#include "data-source/nevrix/timeline_event_consumer.hpp"

#include "data-source/nevrix/entity_model/entities.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <charconv>
#include <string_view>

namespace corvane::ds::nevrix {
namespace {

using qelt::pipe::RelationshipType;

[[noreturn]] void refuse(const std::string& text)
{
    throw codec_exception_t(codec_error_t::invalid_nevrix_timeline_data, text);
}

/// A signed 32-bit decimal number with an optional sign that uses up the whole text; anything
/// else is refused with the text as the reason.
std::int32_t parse_process_id(const std::string& text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // from_chars would take a second sign.
        if (!digits.empty() && digits.front() == '-') {
            refuse(text);
        }
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An empty text or a number beyond 32 bits sets the error, and trailing characters leave end
    // short of the text. So "+12" gives 12 and "-5" gives -5, while "12a" and "2147483648" are
    // refused.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        refuse(text);
    }
    return value;
}

}

timeline_event_consumer_t::timeline_event_consumer_t(i_cam_renderer_t& renderer) : model_(renderer) {}

timeline_event_consumer_t::~timeline_event_consumer_t() = default;

timeline_event_consumer_t::TimelineStatus timeline_event_consumer_t::on_entity(const qelt::pipe::EntityRecord& record)
{
    // An entity record carries no class yet, so it only clears the guid; the "type" attribute
    // creates the new entity later.
    model_.create_entity(record.m_Guid, entitymodel::entity_type_t::none);
    return TimelineStatus::Success;
}

timeline_event_consumer_t::TimelineStatus
timeline_event_consumer_t::on_event_class(const qelt::pipe::EventClassRecord& record)
{
    const std::string& name = label(record.m_NameGuid);
    // The label is read once, now. A later label record with the same guid does not change the
    // class that is stored here.
    const event_class_t kind = name == "start_of_life" ? event_class_t::start_of_life
                               : name == "end_of_life" ? event_class_t::end_of_life
                                                       : event_class_t::other;
    event_classes_.insert_or_assign(record.m_Guid, kind);
    return TimelineStatus::Success;
}

timeline_event_consumer_t::TimelineStatus timeline_event_consumer_t::on_event(const qelt::pipe::EventRecord& record)
{
    events_.insert_or_assign(record.m_Guid, record.m_TimeStamp);
    return TimelineStatus::Success;
}

timeline_event_consumer_t::TimelineStatus timeline_event_consumer_t::on_label(const qelt::pipe::LabelRecord& record)
{
    labels_.insert_or_assign(record.m_Guid, record.m_Name);
    return TimelineStatus::Success;
}

timeline_event_consumer_t::TimelineStatus
timeline_event_consumer_t::on_relationship(const qelt::pipe::RelationshipRecord& record)
{
    switch (record.m_RelationshipType) {
    case RelationshipType::EntityLink:
        link(record);
        break;
    case RelationshipType::LifeEvent:
        life_event(record);
        break;
    case RelationshipType::Other:
        break;
    case RelationshipType::Attribute:
        attribute(record);
        break;
    default:
        refuse("Invalid RelationshipType");
    }
    return TimelineStatus::Success;
}

const std::string& timeline_event_consumer_t::label(std::uint64_t guid) const
{
    const auto it = labels_.find(guid);
    if (it == labels_.end()) {
        refuse("missing label");
    }
    return it->second;
}

void timeline_event_consumer_t::link(const qelt::pipe::RelationshipRecord& record)
{
    const std::string& kind = label(record.m_AttributeGuid);
    const auto head = model_.find(record.m_HeadGuid);
    const auto tail = model_.find(record.m_TailGuid);
    // The label was looked up before this test, so a link with an unknown label is refused even
    // when one of its entities is missing.
    if (!head || !tail) {
        return;
    }
    const auto propagate_network = [&] {
        // The tail gets the network that the head has at this moment. A head without one passes
        // nothing on, so links should arrive from the network downwards.
        if (auto network = head->network()) {
            tail->set_network(network);
        }
    };
    if (kind == "child") {
        head->add_child(tail);
        tail->set_parent(head);
        propagate_network();
    }
    else if (kind == "connection") {
        head->add_connection(tail);
    }
    else if (kind == "execution_of") {
        tail->set_execution_of(head);
        propagate_network();
    }
}

void timeline_event_consumer_t::life_event(const qelt::pipe::RelationshipRecord& record)
{
    const auto event = events_.find(record.m_TailGuid);
    if (event == events_.end()) {
        refuse("missing event");
    }
    const auto event_class = event_classes_.find(record.m_AttributeGuid);
    if (event_class == event_classes_.end()) {
        refuse("missing event class");
    }
    const auto head = model_.find(record.m_HeadGuid);
    if (!head) {
        return;
    }
    switch (event_class->second) {
    case event_class_t::other:
        break;
    case event_class_t::start_of_life:
        head->on_start(event->second);
        break;
    case event_class_t::end_of_life:
        // The end is delivered before the removal, while the entity and its network are still in
        // the model. If on_end refuses the time, the exception skips the removal. For an entity
        // other than a network the removal does nothing.
        head->on_end(event->second);
        model_.remove_network_entities(record.m_HeadGuid);
        break;
    default:
        CORVANE_FAIL("Invalid event_class_t");
    }
}

void timeline_event_consumer_t::attribute(const qelt::pipe::RelationshipRecord& record)
{
    const std::string& value = label(record.m_TailGuid);
    const std::string& name = label(record.m_AttributeGuid);
    if (name == "type") {
        // A repeated "type" puts a fresh entity in place of the old one, with a new uid.
        model_.create_entity(record.m_HeadGuid, entitymodel::entity_type_from_text(value));
    }
    else if (name == "name") {
        if (const auto head = model_.find(record.m_HeadGuid)) {
            head->set_name(value);
        }
        else {
            model_.set_pending_name(record.m_HeadGuid, value);
        }
    }
    else if (name == "backendId") {
        if (const auto head = model_.find(record.m_HeadGuid)) {
            head->set_backend_id(value);
        }
    }
    else if (name == "processId") {
        // Parsed before the entity is looked up, so a malformed number is refused even when nobody
        // would receive it.
        const std::int32_t process_id = parse_process_id(value);
        if (const auto head = model_.find(record.m_HeadGuid)) {
            head->set_process_id(process_id);
        }
    }
}

}
