#pragma once

#include "analysis/images/sampled_address.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::analysis::profile {

/// One latency counter of an SPE sample, by its counter packet index (0 total, 1 issue, 2
/// translation latency).
struct spe_counter_t {
    std::uint8_t index = 0;
    std::uint16_t value = 0;

    friend bool operator==(const spe_counter_t&, const spe_counter_t&) = default;
};

/// What an SPE sample carries from the capture database into the report database unchanged.
struct spe_sample_values_t {
    /// Bits 56 to 63 of the sampled program-counter packet.
    std::uint8_t pc_top_byte = 0;
    /// Ascending by index, each index once.
    std::vector<spe_counter_t> counters;
    std::uint64_t events = 0;
    std::uint16_t data_source = 0;
    /// 0 other, 1 load/store, 2 branch.
    std::uint8_t operation_class = 0;
    std::uint8_t operation_subclass = 0;
    /// Bit 0 events, bit 1 data source, bit 2 operation class and subclass were in the sample.
    std::uint8_t presence = 0;
    /// Nanoseconds since the thread's previous sample, when known.
    std::optional<std::uint64_t> time_delta;

    friend bool operator==(const spe_sample_values_t&, const spe_sample_values_t&) = default;
};

/// An SPE sample of the capture database (first-level key 13) as the report mapping reads it.
struct spe_sample_t {
    /// Copied unchanged into the report record.
    std::uint32_t source = 0;
    unique_thread_id_t thread = unique_thread_id_t::idle;
    /// The sampled program counter: an offset in its mapping's file, or the address.
    images::sampled_address_t pc;
    spe_sample_values_t values;
};

}
