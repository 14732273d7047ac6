#pragma once

#include "data-source/perf/perf_attr_table.hpp"
#include "data-source/perf/perf_event_attr.hpp"

#include <cstdint>

namespace corvane::ds::perf {

class perf_record_cursor_t;

/// The sample_id trailer of a non-sample record, and the attribute it names.
struct perf_sample_id_t {
    std::uint64_t id = 0;
    std::uint32_t cpu = 0;
    std::uint64_t stream_id = 0;
    std::uint64_t time = 0;
    /// pid in the low 32 bits, tid in the high 32 bits.
    std::uint64_t tid_word = 0;
    /// The registered attribute, or null for the empty sample id.
    const perf_event_attr_t* attribute = nullptr;

    [[nodiscard]] std::int32_t pid() const noexcept { return static_cast<std::int32_t>(tid_word & 0xFFFFFFFF); }
    [[nodiscard]] std::int32_t tid() const noexcept { return static_cast<std::int32_t>(tid_word >> 32); }
};

/// Reads the sample_id trailer (TID, TIME, ID, STREAM_ID, CPU, IDENTIFIER as the attribute's
/// sample_type says) from the last words of a record, consuming the rest of it.
struct sample_id_extractor_t {
    /// Codec errors: 30 when the words cannot hold the id, 29 when no attribute matches a
    /// non-zero id (or id 0 while ids are not used), 16 when the attribute's id bits do not match
    /// the common sample_type, 2 when a field has no word. An id 0 while ids are used gives the
    /// empty sample id.
    static perf_sample_id_t extract(std::uint64_t common_sample_type,
                                    const perf_attr_table_t& attributes,
                                    perf_record_cursor_t& cursor);
};

/// The CPU a record belongs to: the trailer's (or sample's) cpu when its attribute samples the
/// CPU, else the CPU of the ring buffer the block came from.
[[nodiscard]] inline std::uint32_t record_cpu(const perf_event_attr_t* attribute,
                                              std::uint32_t sampled_cpu,
                                              std::uint32_t block_cpu) noexcept
{
    return attribute != nullptr && attribute->has_sample(perf_sample_type_t::cpu) ? sampled_cpu : block_cpu;
}

}
