/*
 * Turns a described graph of entities into a message payload: each entity gets a GUID, and its
 * type, properties and links become label, relationship and event messages appended to one writer.
 * Two caches keep one label per text and one event class per name, so later calls refer back to
 * messages already written. Callers build from the top down, because network(), layer(),
 * workload() and inference() return the GUIDs that children and executions take as parents. The
 * directory payload is built apart and takes only the thread id width from the script.
 */
#include "test_support/capture/nevrix_entity_script.hpp"

namespace corvane::test {

std::string nevrix_entity_script_t::directory() const
{
    nevrix_directory_t directory;
    directory.thread_id_width = thread_id_width_;
    return directory.payload();
}

// Writes a label message only the first time a text is seen and returns the cached GUID
// afterwards, so a repeated text adds nothing to the payload.
std::uint64_t nevrix_entity_script_t::label(std::string_view text)
{
    if (const auto it = labels_.find(text); it != labels_.end()) {
        return it->second;
    }
    const std::uint64_t guid = next_guid();
    labels_.emplace(std::string(text), guid);
    messages_.label(guid, text);
    return guid;
}

void nevrix_entity_script_t::attribute(std::uint64_t entity, std::string_view name, std::string_view value)
{
    // Each label() call may append a message, so both run as statements of their own: the labels
    // then precede the relationship that cites them, in a fixed order.
    const std::uint64_t value_label = label(value);
    const std::uint64_t name_label = label(name);
    messages_.relationship(nevrix_attribute, next_guid(), entity, value_label, name_label);
}

void nevrix_entity_script_t::link(std::uint64_t head, std::uint64_t tail, std::string_view name)
{
    const std::uint64_t name_label = label(name);
    messages_.relationship(nevrix_entity_link, next_guid(), head, tail, name_label);
}

std::uint64_t nevrix_entity_script_t::entity_of_type(std::string_view type)
{
    // No entity message is written; the GUID first appears as the head of its "type" relationship.
    const std::uint64_t guid = next_guid();
    attribute(guid, "type", type);
    return guid;
}

std::uint64_t nevrix_entity_script_t::network(std::optional<std::string_view> name,
                                              std::optional<std::string_view> process_id)
{
    const std::uint64_t guid = entity_of_type("network");
    // An absent name writes no attribute, whereas an empty one still writes an attribute with an
    // empty label.
    if (name) {
        attribute(guid, "name", *name);
    }
    if (process_id) {
        attribute(guid, "processId", *process_id);
    }
    return guid;
}

std::uint64_t nevrix_entity_script_t::layer(std::uint64_t network, std::optional<std::string_view> name)
{
    const std::uint64_t guid = entity_of_type("layer");
    if (name) {
        attribute(guid, "name", *name);
    }
    link(network, guid, "child");
    return guid;
}

std::uint64_t nevrix_entity_script_t::workload(std::uint64_t layer, std::optional<std::string_view> backend_id)
{
    const std::uint64_t guid = entity_of_type("workload");
    if (backend_id) {
        attribute(guid, "backendId", *backend_id);
    }
    link(layer, guid, "child");
    return guid;
}

std::uint64_t nevrix_entity_script_t::inference(std::uint64_t network)
{
    const std::uint64_t guid = entity_of_type("inference");
    link(network, guid, "execution_of");
    return guid;
}

std::uint64_t nevrix_entity_script_t::execution(std::uint64_t inference, std::uint64_t workload)
{
    const std::uint64_t guid = entity_of_type("workload_execution");
    // An execution hangs from two heads: its workload by "execution_of" and its inference by
    // "child".
    link(workload, guid, "execution_of");
    link(inference, guid, "child");
    return guid;
}

void nevrix_entity_script_t::connection(std::uint64_t from, std::uint64_t to)
{
    link(from, to, "connection");
}

void nevrix_entity_script_t::start(std::uint64_t entity, std::uint64_t time, std::uint64_t thread)
{
    life_event(entity, time, thread, "start_of_life");
}

void nevrix_entity_script_t::end(std::uint64_t entity, std::uint64_t time, std::uint64_t thread)
{
    life_event(entity, time, thread, "end_of_life");
}

void nevrix_entity_script_t::life_event(std::uint64_t entity, std::uint64_t time, std::uint64_t thread,
                                        std::string_view event_class)
{
    // The first start() writes the label, the event class, the event and the relationship; a
    // second start() writes only the last two.
    auto it = event_classes_.find(event_class);
    if (it == event_classes_.end()) {
        const std::uint64_t name = label(event_class);
        const std::uint64_t guid = next_guid();
        messages_.event_class(guid, name);
        it = event_classes_.emplace(std::string(event_class), guid).first;
    }
    const std::uint64_t event = next_guid();
    // The event message holds time and thread but no entity; the relationship joins the two and
    // carries the class GUID in its attribute field.
    messages_.event(time, thread, event);
    messages_.relationship(nevrix_life_event, next_guid(), entity, event, it->second);
}

}
