#pragma once

// Pass one of a perf_data frame: every ring-buffer record of every block gets its time, CPU and
// extent into the frame index, so that pass two can replay the records in time order. Besides
// that, only state-changing records act here: COMM records feed the sync thread tracker, AUX
// records the AUX tables, the capture daemon's kallsyms records the kernel symbol table.

#include "core/codec/byte_cursor.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/codec/ring_buffer_parser.hpp"
#include "data-source/perf/codec/sample_id_extractor.hpp"
#include "zqcformat/pass_one/frame_address.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_one {
struct vm_event_consumer_and_state_t;
}

namespace corvane::zqcformat::state {
class key_timestamp_map_t;
}

namespace corvane::zqcformat::codec {

/// Where the record being handled sits.
struct perf_block_context_t {
    state::frame_address_t frame_address;
    /// Offset of the block's first byte in the frame payload (the type byte is offset 0).
    std::uint64_t block_offset_in_frame = 0;
    std::uint64_t block_length = 0;
    /// The CPU whose ring buffer the block came from.
    std::uint32_t block_cpu = 0;
};

/// Walks the perf data frames of one machine in pass one. Allocates nothing per record: texts
/// and the decoded sample live in buffers reused from record to record.
class perf_ring_buffer_data_frame_parser_t {
public:
    /// Both outlive the parser; cpu_times is the machine's last time per CPU.
    perf_ring_buffer_data_frame_parser_t(pass_one::vm_event_consumer_and_state_t& consumer,
                                         state::key_timestamp_map_t& cpu_times) noexcept
        : consumer_(consumer), cpu_times_(cpu_times)
    {
    }

    /// Every block of a perf_data frame, from the cursor just after the type byte (whose begin is
    /// the frame payload's first byte) to the frame's end.
    void consume_frame(const state::frame_address_t& frame_address, corvane::codec::byte_cursor_t& frame);

    /// Every record of one block.
    void consume_block(const perf_block_context_t& block, std::span<const std::byte> bytes);

private:
    using cursor_t = ds::perf::perf_record_cursor_t;
    using sample_id_t = ds::perf::perf_sample_id_t;

    /// One record with its header read; returns true as every handler does.
    bool consume_record(const perf_block_context_t& block, std::uint64_t start, const ds::perf::perf_record_header_t& header,
                        cursor_t& cursor);

    bool on_mmap(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block, const sample_id_t& id,
                 bool kernel_text);
    bool on_lost(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block, const sample_id_t* id);
    bool on_comm(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block, std::uint64_t tid_word,
                 const sample_id_t& id);
    bool on_exit(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block, std::uint64_t time,
                 const sample_id_t& id);
    bool on_throttle(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block, std::uint64_t time,
                     std::uint64_t event_id);
    bool on_read(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block);
    bool on_sample(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block);
    bool on_aux(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block, std::uint64_t aux_offset,
                std::uint64_t aux_size, std::uint64_t flags);
    /// ITRACE_START, LOST_SAMPLES, SWITCH and SWITCH_CPU_WIDE: timed by their trailer only.
    bool on_trailer_timed(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block);

    /// The trailer of the record's remaining words.
    sample_id_t extract_sample_id(cursor_t& cursor) const;

    /// Skips what is left of the record and checks that it lies inside its block; returns its
    /// packed size.
    static std::uint64_t finish_record(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block);

    /// Enters the record in the frame index under cpu with the observed time.
    state::timestamp_tuple_t index_record(const perf_block_context_t& block, std::uint64_t start, std::uint64_t size,
                                          const state::timestamp_tuple_t& tuple, std::uint32_t cpu);

    /// finish_record and index_record with the trailer's CPU and time.
    state::timestamp_tuple_t index_by_trailer(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block,
                                              const sample_id_t& id);

    pass_one::vm_event_consumer_and_state_t& consumer_;
    state::key_timestamp_map_t& cpu_times_;
    std::string text_;
    std::vector<std::byte> bytes_;
    ds::perf::perf_sample_t sample_;
};

}
