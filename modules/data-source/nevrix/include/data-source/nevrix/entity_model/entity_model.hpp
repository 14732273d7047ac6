#pragma once

#include "data-source/nevrix/i_cam_renderer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::ds::nevrix::entitymodel {

class entity_t;

/// What a "type" attribute makes of an entity.
enum class entity_type_t : int {
    none = 0,
    network = 1,
    inference = 2,
    layer = 3,
    workload = 4,
    workload_execution = 5,
};

/// The type that a "type" attribute's text names; none for any text it does not know.
entity_type_t entity_type_from_text(std::string_view text);

/// The inference runtime's objects of one channel by guid: networks, their layers and workloads,
/// inferences and their workload executions. The entities draw themselves through the renderer
/// as their names, links and life events arrive.
class entity_model_t {
public:
    explicit entity_model_t(i_cam_renderer_t& renderer);
    ~entity_model_t();
    entity_model_t(const entity_model_t&) = delete;
    entity_model_t& operator=(const entity_model_t&) = delete;

    /// Type none forgets the entity of the guid; any other type puts a new entity of that class in
    /// the guid's place, with the name that waited for it and a uid from the renderer.
    void create_entity(std::uint64_t guid, entity_type_t type);
    /// The entity of the guid, or null.
    std::shared_ptr<entity_t> find(std::uint64_t guid) const;
    /// Keeps a name for an entity that does not exist yet; a later name of the guid replaces it.
    void set_pending_name(std::uint64_t guid, std::string_view name);
    /// When the guid names a network: forgets every entity that belongs to it, itself included.
    void remove_network_entities(std::uint64_t guid);

    /// How many entities the model holds now.
    std::size_t entity_count() const noexcept { return entities_.size(); }

private:
    i_cam_renderer_t& renderer_;
    std::unordered_map<std::uint64_t, std::string> pending_names_;
    std::unordered_map<std::uint64_t, std::shared_ptr<entity_t>> entities_;
};

}
