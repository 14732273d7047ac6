#pragma once

#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/profile/global_symbol_uid.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::analysis::profile {

/// One frame of a report sample: the function (0 unknown) and the offset inside it, inside the
/// image for an image-level key, or the raw address for an unknown frame.
struct report_frame_t {
    global_symbol_uid_t key = global_symbol_uid_t::unknown;
    std::uint64_t offset = 0;

    friend bool operator==(const report_frame_t&, const report_frame_t&) = default;
};

/// One (column, value) pair of a report sample.
struct report_column_value_t {
    backtrace_column_uid_t column = backtrace_column_uid_t::invalid;
    std::uint64_t value = 0;

    friend bool operator==(const report_column_value_t&, const report_column_value_t&) = default;
};

/// A sample record of a backtrace report database's thread stream: source value, class, the
/// frames innermost first, then the pairs (the class pair first when there is one).
struct report_sample_t {
    std::uint32_t source = 0;
    std::uint32_t classification = 0;
    std::vector<report_frame_t> frames;
    std::vector<report_column_value_t> pairs;

    friend bool operator==(const report_sample_t&, const report_sample_t&) = default;
};

/// The largest encoded size of a record with these frames and pairs.
std::size_t report_sample_record_bound(std::size_t frame_count, std::size_t pair_count);

/// Encodes the record (every field a packed integer, 32-bit fields zero-extended) and returns
/// the unused rest of the output.
std::span<std::byte> encode_report_sample(std::span<std::byte> out,
                                          std::uint32_t source,
                                          std::uint32_t classification,
                                          std::span<const report_frame_t> frames,
                                          std::span<const report_column_value_t> pairs);

/// Decodes one record; a record cut short fails as the packed-integer reader does, and no
/// vector is sized beyond what the remaining bytes can hold.
report_sample_t decode_report_sample(std::span<const std::byte> record);

/// The same into `out`, whose vectors keep their capacity from record to record.
void decode_report_sample(std::span<const std::byte> record, report_sample_t& out);

}
