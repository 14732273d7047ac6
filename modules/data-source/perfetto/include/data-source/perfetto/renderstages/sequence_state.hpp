#pragma once

#include "data-source/perfetto/trace_packet.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane::ds::perfetto::renderstages {

/// Trace clock ids: render stages are accepted on the raw monotonic clock only; a fresh or
/// cleared sequence assumes boot time.
inline constexpr std::uint32_t monotonic_raw_clock_id = 5;
inline constexpr std::uint32_t boottime_clock_id = 6;

/// The graphics API of an interned context; values the producer may add later are unknown.
enum class graphics_api_t : std::uint32_t {
    unknown = 0,
    open_gl = 1,
    vulkan = 2,
    open_cl = 3,
};

/// The kind of hardware queue a render stage ran on, which picks its stream track.
enum class queue_type_t : std::uint32_t {
    other = 0,
    compute = 1,
    vertex = 2,
    fragment = 3,
    non_fragment = 4,
    binning_phase = 5,
    main_phase = 6,
    transfer = 7,
};

struct graphics_context_t {
    std::int32_t pid = 0;
    graphics_api_t api = graphics_api_t::unknown;
};

struct stage_queue_t {
    queue_type_t kind = queue_type_t::other;
    std::string name;
};

/// What one trusted packet sequence has interned, and how its packets are read.
struct sequence_state_t {
    explicit sequence_state_t(std::uint32_t id) noexcept : sequence_id(id) {}

    /// A clearing packet: the interned data is gone, the clock is the default again and the
    /// sequence can be trusted from here on.
    void clear() noexcept;

    std::unordered_map<std::uint64_t, graphics_context_t> graphics_contexts;
    std::unordered_map<std::uint64_t, stage_queue_t> stage_queues;
    std::uint32_t default_clock_id = boottime_clock_id;
    std::uint32_t sequence_id;
    /// False until the first clearing packet, and again after a dropped packet.
    bool incremental_state_valid = false;
};

/// The kind of a stage queue: the compute category wins; otherwise the name, as a
/// whole and ignoring letter case, names a kind, or the kind is other.
queue_type_t classify_stage_queue(const interned_gpu_queue_t& hw_queue);

/// Adds the packet's graphics contexts and stage queues to the sequence, replacing those
/// of the same interning id; other interned data is of no use here.
void merge_interned_data(sequence_state_t& state, const interned_data_t& interned);

}
