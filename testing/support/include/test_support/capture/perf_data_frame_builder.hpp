#pragma once

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/frame.hpp"
#include "test_support/capture/perf_record_builder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

/// The records of one block with every 64-bit word packed.
std::string packed_block(const std::vector<perf_record_t>& records);

/// A perf data frame (type 12): blocks of ring-buffer records, each of one CPU.
class perf_data_frame_builder_t {
public:
    perf_data_frame_builder_t();

    perf_data_frame_builder_t& block(std::uint32_t cpu, const std::vector<perf_record_t>& records);
    /// A block of the given bytes; the length word lies when one is given.
    perf_data_frame_builder_t& block_bytes(std::uint32_t cpu, const std::string& bytes,
                                           std::optional<std::uint32_t> length_word = std::nullopt);
    perf_data_frame_builder_t& raw(const std::string& bytes);

    /// Payload bytes so far, the type byte included (the offset the next block starts at).
    std::size_t size() const noexcept { return bytes_.size(); }
    frame_t frame() const { return frame_t{bytes_.data()}; }

private:
    byte_writer_t bytes_;
};

/// A record with the CPU whose ring buffer wrote it and its time.
struct timed_perf_record_t {
    std::uint64_t time = 0;
    std::uint32_t cpu = 0;
    perf_record_t record;
};

/// A perf data frame with one block per CPU that has records, in CPU order, each block in time
/// order (equal times in the order given).
frame_t time_ordered_perf_frame(const std::vector<timed_perf_record_t>& records);

}
