#pragma once

// The GPU kernel driver's software counters: its "vosk_" tracepoints (job slots, address spaces,
// page faults, power state of shader cores, tiler and L2, allocated pages) become values and
// activities of the capture counters named after them.

#include "data-source/ftrace/tracepoint_format.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

namespace corvane::zqcformat::capture::detail {
class counter_entries_t;
}

namespace corvane::zqcformat::pass_two {

/// The capture counter key of each of the driver's software counters, absent when the capture
/// configures none, and the last power bitmaps the driver reported.
class gpu_software_counter_names_t {
public:
    using key_t = std::optional<std::uint32_t>;

    /// Binds every counter named with a GPU architecture prefix and a software counter name; a
    /// later counter of the same name replaces an earlier one.
    explicit gpu_software_counter_names_t(const capture::detail::counter_entries_t& counters);

    /// One "vosk_" record of a perf sample; `totals` holds the last total of allocated pages
    /// per counter key. A required field missing from a matching record is an assertion failure.
    void process(std::string_view name, state::delta_timestamp_t t, std::uint32_t cpu,
                 const ds::ftrace::tracepoint_format_t& format, std::span<const std::byte> record,
                 pass_two_enqueuer_t& output, std::unordered_map<std::uint32_t, std::uint64_t>& totals);

    std::array<key_t, 8> shader_cores;
    key_t tiler;
    /// Bits 0 to 4 of the L2 bitmap; only bits 0 and 4 have counters.
    std::array<key_t, 5> l2;
    std::array<key_t, 4> address_spaces;
    std::array<key_t, 4> page_faults;
    key_t total_alloc_pages;
    /// By job slot: 0 fragment, 1 vertex, 2 opencl.
    std::array<key_t, 3> job_slots;
    /// The last shader, tiler and L2 power bitmaps.
    std::array<std::uint64_t, 3> power_bitmaps{};
};

}
