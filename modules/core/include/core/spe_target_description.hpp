#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace corvane {

/// What the SPE address packet of one index holds.
struct spe_address_packet_description_t {
    enum class type_t : std::uint32_t {
        raw = 0,
        instruction = 1,
        physical = 2,
        virtual_ = 3,
    };

    std::uint8_t index = 0;
    type_t type = type_t::raw;
    std::string name;
    std::string description;

    friend bool operator==(const spe_address_packet_description_t&, const spe_address_packet_description_t&) = default;
};

/// What the SPE counter packet of one index counts.
struct spe_counter_packet_description_t {
    enum class type_t : std::uint32_t {
        absolute = 0,
        latency = 1,
    };

    std::uint8_t index = 0;
    type_t type = type_t::absolute;
    std::string name;
    std::string description;
    std::string unit;

    friend bool operator==(const spe_counter_packet_description_t&, const spe_counter_packet_description_t&) = default;
};

/// The meaning of one value of the SPE data-source packet.
struct spe_data_source_packet_description_t {
    std::uint16_t index = 0;
    std::string name;
    std::string description;

    friend bool operator==(const spe_data_source_packet_description_t&, const spe_data_source_packet_description_t&) = default;
};

/// An operation class, and the operation-type payload bits it requires.
struct spe_valid_op_type_t {
    enum class op_clazz_t : std::uint8_t {
        other = 0,
        branch = 1,
        load_store = 2,
    };

    op_clazz_t op_clazz = op_clazz_t::other;
    /// The payload bits required under subclass_mask.
    std::uint8_t subclass = 0;
    /// Which payload bits are compared; 0 with a subclass of 0 admits the whole class.
    std::uint8_t subclass_mask = 0;

    constexpr std::uint32_t packed() const noexcept
    {
        return (std::uint32_t(op_clazz) << 16) | (std::uint32_t(subclass) << 8) | subclass_mask;
    }

    friend bool operator==(const spe_valid_op_type_t&, const spe_valid_op_type_t&) = default;
};

}

template <>
struct std::hash<corvane::spe_valid_op_type_t> {
    std::size_t operator()(const corvane::spe_valid_op_type_t& op) const noexcept
    {
        return std::hash<std::uint32_t>()(op.packed());
    }
};

namespace corvane {

/// One bit of the SPE events packet and how it is shown.
struct spe_event_packet_description_t {
    /// The bit value of filter_bit and condition_bit when they are not given.
    static constexpr std::uint8_t absent_bit = 255;

    enum class show_by_default_t : std::uint8_t {
        ratio = 0,
        clear = 1,
        set = 2,
    };

    enum class set_mode_t : std::uint8_t {
        negative = 0,
        positive = 1,
        neutral = 2,
    };

    std::uint8_t bit = 0;
    std::uint8_t filter_bit = absent_bit;
    std::uint8_t condition_bit = absent_bit;
    show_by_default_t show_by_default = show_by_default_t::ratio;
    set_mode_t set_mode = set_mode_t::negative;
    bool condition_inverted = false;
    std::string name;
    std::string description;
    std::string ratio_label;
    std::string set_label;
    std::string clear_label;
    /// Empty: no restriction.
    std::unordered_set<spe_valid_op_type_t> valid_op_types;

    friend bool operator==(const spe_event_packet_description_t&, const spe_event_packet_description_t&) = default;
};

/// How to read the SPE packets of one kind of target CPU. The id is the key callers file it
/// under, not a member.
struct spe_target_description_t {
    /// The id of the description this one extends; empty once inheritance is resolved.
    std::string extends;
    std::string name;
    std::unordered_map<std::uint8_t, spe_address_packet_description_t> addresses;
    std::unordered_map<std::uint8_t, spe_counter_packet_description_t> counters;
    std::unordered_map<std::uint16_t, spe_data_source_packet_description_t> data_sources;
    std::unordered_map<std::uint8_t, spe_event_packet_description_t> events;

    friend bool operator==(const spe_target_description_t&, const spe_target_description_t&) = default;
};

}
