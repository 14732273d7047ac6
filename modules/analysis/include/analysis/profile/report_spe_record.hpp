#pragma once

#include "analysis/profile/report_sample_record.hpp"
#include "analysis/profile/spe_sample.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::analysis::profile {

/// A sample record of an SPE report database's thread stream: the capture sample's values with
/// its program counter resolved to one frame.
struct report_spe_record_t {
    std::uint32_t source = 0;
    report_frame_t frame;
    spe_sample_values_t values;

    friend bool operator==(const report_spe_record_t&, const report_spe_record_t&) = default;
};

/// The room a record with this many counters is encoded into: 55 bytes, 6 per counter and 10
/// for a time delta, more than the longest encoding of each field.
std::size_t report_spe_record_bound(std::size_t counter_count, bool has_time_delta) noexcept;

/// Encodes the record (packed integers, 32- and 16-bit values zero-extended; the pc top byte,
/// counter indexes, operation class and subclass and the presence bits as single bytes; the
/// time-delta flag as 1 or 0, followed by the delta when it is 1) and returns the unused rest.
std::span<std::byte> encode_report_spe_record(std::span<std::byte> out,
                                              std::uint32_t source,
                                              const report_frame_t& frame,
                                              const spe_sample_values_t& values);

/// Decodes one record into `out`, whose counter vector is reused; a record cut short fails as
/// the packed-integer reader does, and nothing is sized beyond what the remaining bytes hold.
void decode_report_spe_record(std::span<const std::byte> record, report_spe_record_t& out);

/// The same into a new record.
report_spe_record_t decode_report_spe_record(std::span<const std::byte> record);

}
