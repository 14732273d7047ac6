#include "data-source/perf/perf_attr_table.hpp"

namespace corvane::ds::perf {

std::optional<std::int32_t> perf_attr_table_t::find_by_id(std::uint64_t id) const
{
    if (const auto it = keys_by_id.find(id); it != keys_by_id.end()) {
        return it->second;
    }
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

const perf_event_attr_t* perf_attr_table_t::find_attribute_by_id(std::uint64_t id, std::optional<std::int32_t>& key) const
{
    if (!last_lookup_.valid || last_lookup_.id != id) {
        last_lookup_.key = find_by_id(id);
        last_lookup_.attribute = last_lookup_.key ? find_by_key(*last_lookup_.key) : nullptr;
        last_lookup_.id = id;
        last_lookup_.valid = true;
    }
    key = last_lookup_.key;
    return last_lookup_.attribute;
}

}
