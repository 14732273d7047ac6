#pragma once

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// Where the perf record being decoded sits: the block of one CPU's ring buffer inside the bytes
/// the record cursor walks.
struct perf_record_context_t {
    /// Offset of the block's first byte in the cursor's data.
    std::uint64_t block_offset = 0;
    /// Bytes of the block's packed record data.
    std::uint64_t block_length = 0;
    /// Offset of the current record's first byte in the block; set for each record.
    std::uint64_t record_offset_in_block = 0;
    /// The CPU whose ring buffer the block came from.
    std::uint32_t block_cpu = 0;
};

}
