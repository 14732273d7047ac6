/*
 * Reads one record from the cursor: a packed device number, a 32-bit little-endian length, then
 * that many payload bytes. The payload is not copied, so the record is valid only as long as the
 * cursor's buffer.
 */
#include "zqcformat/pass_one/perf_data_record.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_u64_le.hpp"
#include "core/codec_error.hpp"

#include <bit>
#include <cstddef>
#include <cstring>

namespace corvane::zqcformat::codec {

perf_data_record_t read_perf_data_record(corvane::codec::byte_cursor_t& cursor)
{
    perf_data_record_t record;
    record.device_no = static_cast<std::uint32_t>(corvane::codec::read_packed_int("perf_data.record.device_no", cursor));
    std::uint32_t length = 0;
    const std::byte* const at = cursor.position;
    // Blocks are many and short: their length is read straight where it lies whole.
    if (std::endian::native == std::endian::little && at >= cursor.begin && at <= cursor.end
        && cursor.end - at >= static_cast<std::ptrdiff_t>(sizeof length)) [[likely]] {
        // The packed number before it can leave the length at any alignment, hence a copy.
        std::memcpy(&length, at, sizeof length);
        cursor.position = at + sizeof length;
    }
    else {
        length = corvane::codec::read_u32_le("perf_data.record.length", cursor);
    }
    // Checked before the end pointer is formed, which could otherwise lie outside the buffer.
    if (length > cursor.remaining()) {
        throw codec_exception_t(codec_error_t::input_too_short, "perf_data.record");
    }
    record.offset_in_frame = cursor.offset();
    record.begin = cursor.position;
    record.end = cursor.position + length;
    cursor.position = record.end;
    return record;
}

}
