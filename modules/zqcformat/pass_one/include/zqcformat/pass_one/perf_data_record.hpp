#pragma once

#include "core/codec/byte_cursor.hpp"

#include <cstddef>
#include <cstdint>

namespace corvane::zqcformat::codec {

/// One block of a perf_data frame: the ring-buffer records one CPU's buffer gave.
struct perf_data_record_t {
    std::uint32_t device_no = 0;
    /// Offset of the first data byte in the frame payload.
    std::uint64_t offset_in_frame = 0;
    const std::byte* begin = nullptr;
    const std::byte* end = nullptr;
};

/// Reads the packed device number and the little-endian length of the next block and moves the
/// cursor past its data. A cut-off length is codec error 2 "perf_data.record.length", data
/// beyond the frame codec error 2 "perf_data.record".
perf_data_record_t read_perf_data_record(corvane::codec::byte_cursor_t& cursor);

}
