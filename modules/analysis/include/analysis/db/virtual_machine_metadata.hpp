#pragma once

#include <cstdint>
#include <unordered_map>

namespace corvane::analysis::db {

/// The time frame of one machine of the capture, as virtual-machines.xml gives it back. Times
/// are nanoseconds on the machine's monotonic clock, relative to its earliest monotonic
/// timestamp.
struct virtual_machine_metadata_t {
    /// The machine (vm_uid_t).
    std::uint64_t uid = 0;
    std::uint64_t base = 0;
    /// Where the capture starts, after the earliest monotonic timestamp.
    std::uint64_t start_offset = 0;
    std::uint64_t earliest_monotonic_delta = 0;
    std::uint64_t duration = 0;
    /// The capture was taken in application mode.
    bool appmode = false;
    /// The monotonic start less the start offset (modulo 2^64); 0 when the file gives none.
    std::uint64_t monotonic_offset = 0;

    friend bool operator==(const virtual_machine_metadata_t&, const virtual_machine_metadata_t&) = default;
};

/// The machines of virtual-machines.xml by uid.
using virtual_machine_metadata_map_t = std::unordered_map<std::uint64_t, virtual_machine_metadata_t>;

}
