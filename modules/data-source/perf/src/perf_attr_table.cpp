/*
 * Resolves a sample id to its attribute in two steps, id to key and key to attribute. look_up also
 * stores the outcome in a slot picked by the id's remainder.
 */
#include "data-source/perf/perf_attr_table.hpp"

namespace corvane::ds::perf {

std::optional<std::int32_t> perf_attr_table_t::find_by_id(std::uint64_t id) const
{
    if (const auto it = keys_by_id.find(id); it != keys_by_id.end()) {
        return it->second;
    }
    // default_key applies only when 0 itself has no entry.
    if (id == 0) {
        return default_key;
    }
    return std::nullopt;
}

const perf_event_attr_t* perf_attr_table_t::find_by_key(std::int32_t key) const
{
    const auto it = attributes_by_key.find(key);
    return it == attributes_by_key.end() ? nullptr : &it->second;
}

const perf_event_attr_t* perf_attr_table_t::find_attribute_by_id(std::uint64_t id) const
{
    std::optional<std::int32_t> key;
    return find_attribute_by_id(id, key);
}

const perf_event_attr_t* perf_attr_table_t::look_up(std::uint64_t id, std::optional<std::int32_t>& key) const
{
    // Ids with the same remainder overwrite each other, so the id is stored too. A failed lookup
    // is kept as well, with a null attribute.
    last_lookup_t& lookup = lookups_[id % lookups_.size()];
    lookup.key = find_by_id(id);
    lookup.attribute = lookup.key ? find_by_key(*lookup.key) : nullptr;
    lookup.id = id;
    lookup.valid = true;
    key = lookup.key;
    return lookup.attribute;
}

}
