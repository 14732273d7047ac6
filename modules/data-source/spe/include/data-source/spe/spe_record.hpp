#pragma once

#include "zqcformat/events/spe_record_event.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::ds::spe {

/// Bits of spe_record_t::present.
inline constexpr std::uint8_t spe_events_present = 0x01;
inline constexpr std::uint8_t spe_data_source_present = 0x02;
inline constexpr std::uint8_t spe_operation_present = 0x04;

/// Operation classes of the OPERATION TYPE packet (bits 1-0 of its header).
enum class spe_operation_class_t : std::uint8_t {
    other = 0,
    load_store = 1,
    branch = 2,
};

/// The fields kept from one SPE record.
struct spe_record_t {
    /// From CONTEXT packets; an EL2 value wins over an EL1 value.
    std::optional<std::uint32_t> context_id;
    /// Ordered by index, each index once.
    std::vector<zqcformat::pass_two::spe_record_counter_t> counters;
    std::uint64_t events = 0;
    std::uint16_t data_source = 0;
    std::uint8_t operation_class = 0;
    std::uint8_t operation_subclass = 0;
    /// Which of events, data source and operation type were present.
    std::uint8_t present = 0;
    /// The instruction address packet's payload as written: address and the top-byte flags.
    std::optional<std::uint64_t> pc;
    /// The timer count of the TIMESTAMP packet.
    std::optional<std::uint64_t> timestamp;

    friend bool operator==(const spe_record_t&, const spe_record_t&) = default;
};

}
