/*
 * Looks up ids in two-level maps from parent to key to child id. find_child insists that both
 * levels exist, while children_of treats an unknown parent as one without children, which lets
 * first_level_keys_of return an empty set for a root without directories.
 */
#include "db/read/db_root_base.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::db::read {

std::uint64_t find_child(const id_map_t& map, std::uint64_t parent, std::uint64_t key)
{
    const auto parents_it = map.find(parent);
    CORVANE_CHECK(parents_it != map.end());
    const auto& parents_children = parents_it->second;
    const auto result_it = parents_children.find(key);
    CORVANE_CHECK(result_it != parents_children.end());
    return result_it->second;
}

const std::unordered_map<std::uint64_t, std::uint64_t>& children_of(const id_map_t& map, std::uint64_t parent)
{
    // Static, so that the reference returned for a missing parent stays valid.
    static const std::unordered_map<std::uint64_t, std::uint64_t> none;
    const auto it = map.find(parent);
    return it == map.end() ? none : it->second;
}

std::set<std::uint32_t> first_level_keys_of(const id_map_t& directories)
{
    std::set<std::uint32_t> keys;
    for (const auto& [key, id] : children_of(directories, root_id)) {
        keys.insert(static_cast<std::uint32_t>(key));
    }
    return keys;
}

}
