#pragma once

#include "data-source/perf/perf_attr_table.hpp"
#include "data-source/perf/perf_event_attr.hpp"
#include "data-source/perf/perf_read_values.hpp"
#include "data-source/perf/perf_register_values.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::ds::perf {

class perf_record_cursor_t;

/// One entry of a sample's branch stack.
struct perf_branch_entry_t {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t flags = 0;

    friend bool operator==(const perf_branch_entry_t&, const perf_branch_entry_t&) = default;
};

/// A PERF_RECORD_SAMPLE decoded up to its user registers; fields its sample_type lacks are 0.
struct perf_sample_t {
    /// Never null once decoded.
    const perf_event_attr_t* attribute = nullptr;
    std::int32_t key = 0;
    std::uint64_t id = 0;
    std::uint64_t ip = 0;
    /// pid in the low 32 bits, tid in the high 32 bits.
    std::uint64_t tid_word = 0;
    std::uint64_t time = 0;
    std::uint64_t addr = 0;
    std::uint64_t stream_id = 0;
    std::uint32_t cpu = 0;
    std::uint64_t period = 0;
    perf_read_values_t read_values;
    std::vector<std::uint64_t> callchain;
    std::vector<std::byte> raw;
    std::vector<perf_branch_entry_t> branch_stack;
    perf_register_values_t user_regs;

    [[nodiscard]] std::int32_t pid() const noexcept { return static_cast<std::int32_t>(tid_word & 0xFFFFFFFF); }
    [[nodiscard]] std::int32_t tid() const noexcept { return static_cast<std::int32_t>(tid_word >> 32); }
};

/// How much of a sample is kept. Both check every word the same way; timing fills only what pass
/// one indexes by (attribute, key, id, time, cpu) and steps over the rest, so that it decodes
/// little and allocates nothing.
enum class perf_sample_depth_t {
    timing,
    full,
};

/// Decoding of the ring-buffer records whose layout depends on the attribute.
struct ring_buffer_parser_t {
    /// Decodes a sample's body (the cursor just after its header) into out, reusing out's storage.
    /// Codec errors: 29 when no attribute matches, 16 when the attribute's id bits do not match
    /// the common sample_type, 2 for words missing inside the record, 20 for a bad read_format.
    static void decode_sample(std::uint64_t common_sample_type,
                              const perf_attr_table_t& attributes,
                              perf_record_cursor_t& cursor,
                              perf_sample_depth_t depth,
                              perf_sample_t& out);

    /// decode_sample one word after the other, with the same fields, words and errors: what
    /// decode_sample falls back to for a sample it does not decode at once.
    static void decode_sample_stepwise(std::uint64_t common_sample_type,
                                       const perf_attr_table_t& attributes,
                                       perf_record_cursor_t& cursor,
                                       perf_sample_depth_t depth,
                                       perf_sample_t& out);

    /// The user registers of a sample, read only while words remain and sample_type has
    /// REGS_USER; the empty value when the abi or the mask gives none or the numbering is
    /// neither AArch64 nor AArch32.
    static perf_register_values_t check_sample_regs(std::uint64_t sample_type,
                                                    std::uint64_t sample_regs_user,
                                                    perf_record_cursor_t& cursor);
};

}
