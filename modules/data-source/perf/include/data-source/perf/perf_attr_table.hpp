#pragma once

#include "data-source/perf/perf_event_attr.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace corvane::ds::perf {

/// The registered perf attributes of one machine, by the capture daemon's key, and the perf
/// sample ids that name them. The proc records fill it (with the registration rules); every perf
/// record is read through it.
struct perf_attr_table_t {
    std::unordered_map<std::int32_t, perf_event_attr_t> attributes_by_key;
    /// A later record for the same id overwrites.
    std::unordered_map<std::uint64_t, std::int32_t> keys_by_id;
    /// The id bits every attribute shares, fixed by the first attribute.
    std::uint64_t common_sample_type = 0;
    /// Present only while the single registered attribute has neither ID nor IDENTIFIER.
    std::optional<std::int32_t> default_key;
    /// True once any registered attribute has the context_switch flag.
    bool any_context_switch = false;

    /// The key of a sample id: the registered one, else the default key for id 0, else nothing.
    [[nodiscard]] std::optional<std::int32_t> find_by_id(std::uint64_t id) const;

    /// The attribute registered under key, or null.
    [[nodiscard]] const perf_event_attr_t* find_by_key(std::int32_t key) const;

    /// find_by_id then find_by_key; null when either finds nothing.
    [[nodiscard]] const perf_event_attr_t* find_attribute_by_id(std::uint64_t id) const;

    /// find_attribute_by_id, with the key found into key (nothing when find_by_id finds none).
    /// The records of a machine come from a few event instances (one per CPU, say), which take
    /// turns: the ids looked up lately are answered from the lookups before, so a change of the
    /// maps or the default key must be followed by forget_lookups() (the registration functions
    /// call it).
    [[nodiscard]] const perf_event_attr_t* find_attribute_by_id(std::uint64_t id, std::optional<std::int32_t>& key) const
    {
        // Inline: nearly every record's id is one looked up before.
        const last_lookup_t& lookup = lookups_[id % lookups_.size()];
        if (!lookup.valid || lookup.id != id) [[unlikely]] {
            return look_up(id, key);
        }
        key = lookup.key;
        return lookup.attribute;
    }

    /// Drops the lookups that find_attribute_by_id keeps.
    void forget_lookups() const noexcept
    {
        for (last_lookup_t& lookup : lookups_) {
            lookup = {};
        }
    }

private:
    /// An id looked up and what it found; a copy of the table starts without one, as the
    /// attribute it points to belongs to the table copied.
    struct last_lookup_t {
        std::uint64_t id = 0;
        std::optional<std::int32_t> key;
        const perf_event_attr_t* attribute = nullptr;
        bool valid = false;

        last_lookup_t() = default;
        last_lookup_t(const last_lookup_t&) noexcept {}
        last_lookup_t& operator=(const last_lookup_t&) noexcept
        {
            valid = false;
            return *this;
        }
    };
    /// find_attribute_by_id for an id not kept, which it keeps.
    const perf_event_attr_t* look_up(std::uint64_t id, std::optional<std::int32_t>& key) const;

    /// The ids looked up last, by their low bits.
    mutable std::array<last_lookup_t, 16> lookups_;
};

}
