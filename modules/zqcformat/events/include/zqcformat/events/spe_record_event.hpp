#pragma once

#include "zqcformat/events/device_no.hpp"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <optional>

namespace corvane::zqcformat::pass_two {

/// One counter of an SPE record (a latency, by its index).
struct spe_record_counter_t {
    std::uint8_t index = 0;
    std::uint16_t value = 0;
    friend constexpr bool operator==(const spe_record_counter_t&, const spe_record_counter_t&) = default;
};

/// The counters of one SPE record. A record has a few latencies: held in place, they cost the
/// event no allocation of its own and no second cache line to miss when it is written.
using spe_record_counters_t = boost::container::small_vector<spe_record_counter_t, 4>;

/// One decoded SPE sample of the task running on the CPU.
template <class Task, class Address>
struct spe_record_event_t {
    device_no_t cpu = 0;
    Task task;
    /// Bits 0-55 the address (bit 55 its sign for kernel addresses), bits 56-63 the packet's flags.
    Address pc = 0;
    spe_record_counters_t counters;
    std::uint64_t events = 0;
    std::uint16_t data_source = 0;
    std::uint8_t operation_class = 0;
    std::uint8_t operation_subclass = 0;
    /// Which of events, data source and operation the packet held.
    std::uint8_t present = 0;
    /// Time since the thread's previous record.
    std::optional<std::uint64_t> interval;
};

}
