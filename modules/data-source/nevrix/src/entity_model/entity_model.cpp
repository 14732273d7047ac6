/*
 * Creates, finds and forgets the entities of a channel by guid. A name that comes before its
 * entity waits in a map of its own until create_entity hands it over. Networks and their members
 * refer to each other, so removing a network goes through the guids it has collected and takes out
 * those entities that still belong to it.
 */
#include "data-source/nevrix/entity_model/entity_model.hpp"

#include "data-source/nevrix/entity_model/entities.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::ds::nevrix::entitymodel {

entity_type_t entity_type_from_text(std::string_view text)
{
    if (text == "network") {
        return entity_type_t::network;
    }
    if (text == "inference") {
        return entity_type_t::inference;
    }
    if (text == "layer") {
        return entity_type_t::layer;
    }
    if (text == "workload") {
        return entity_type_t::workload;
    }
    if (text == "workload_execution") {
        return entity_type_t::workload_execution;
    }
    // The comparison is exact, so "Layer" ends here too. Since create_entity takes none as a
    // request to forget, an unknown type text removes the entity that the guid had.
    return entity_type_t::none;
}

entity_model_t::entity_model_t(i_cam_renderer_t& renderer) : renderer_(renderer) {}

entity_model_t::~entity_model_t() = default;

void entity_model_t::create_entity(std::uint64_t guid, entity_type_t type)
{
    if (type == entity_type_t::none) {
        entities_.erase(guid);
        return;
    }
    std::string name;
    if (const auto pending = pending_names_.find(guid); pending != pending_names_.end()) {
        // A waiting name serves one entity: it is taken out here, so a later entity of the same
        // guid starts without it. The none branch above leaves a waiting name in place.
        name = std::move(pending->second);
        pending_names_.erase(pending);
    }
    std::shared_ptr<entity_t> entity;
    switch (type) {
    case entity_type_t::network:
        entity = std::make_shared<entity_network_t>(renderer_, guid, std::move(name), renderer_.next_track_uid());
        break;
    case entity_type_t::inference:
        entity = std::make_shared<entity_inference_t>(renderer_, guid, std::move(name), renderer_.next_job_uid());
        break;
    case entity_type_t::layer:
        entity = std::make_shared<entity_layer_t>(renderer_, guid, std::move(name), renderer_.next_track_uid());
        break;
    case entity_type_t::workload:
        entity = std::make_shared<entity_workload_t>(renderer_, guid, std::move(name), renderer_.next_track_uid());
        break;
    case entity_type_t::workload_execution:
        entity =
            std::make_shared<entity_workload_execution_t>(renderer_, guid, std::move(name), renderer_.next_job_uid());
        break;
    default:
        CORVANE_FAIL("Invalid entity_type_t");
    }
    // An entity that already had the guid is replaced, not changed: its links and times do not
    // pass to the new one. It lives on only while others still hold it.
    entities_.insert_or_assign(guid, std::move(entity));
}

std::shared_ptr<entity_t> entity_model_t::find(std::uint64_t guid) const
{
    const auto it = entities_.find(guid);
    return it == entities_.end() ? nullptr : it->second;
}

void entity_model_t::set_pending_name(std::uint64_t guid, std::string_view name)
{
    pending_names_.insert_or_assign(guid, std::string(name));
}

void entity_model_t::remove_network_entities(std::uint64_t guid)
{
    const auto it = entities_.find(guid);
    // The caller passes the guid of whatever entity has ended, so other types are expected here
    // and left alone.
    if (it == entities_.end() || it->second->type() != entity_type_t::network) {
        return;
    }
    // Held here, so that the members still find their network while they are taken out.
    const auto network = std::static_pointer_cast<entity_network_t>(it->second);
    entities_.erase(it);
    for (const std::uint64_t member : network->member_guids()) {
        const auto entry = entities_.find(member);
        // The guid may have been given to another entity since it joined the network.
        if (entry != entities_.end() && entry->second->network() == network) {
            entities_.erase(entry);
        }
    }
}

}
