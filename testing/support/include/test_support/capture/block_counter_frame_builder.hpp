#pragma once

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/frame.hpp"

#include <cstdint>
#include <string>

namespace corvane::test {

/// A block counter frame (type 5): the CPU, then (key, value) pairs. Keys 0 and -1 are times,
/// 1 a thread, 2 a core; any other key a counter value.
class block_counter_frame_builder_t {
public:
    explicit block_counter_frame_builder_t(std::uint32_t cpu = 0);

    block_counter_frame_builder_t& record(std::int32_t key, std::int64_t value);
    block_counter_frame_builder_t& monotonic_delta_time(std::int64_t time) { return record(0, time); }
    block_counter_frame_builder_t& daemon_perf_clock_time(std::int64_t time) { return record(-1, time); }
    block_counter_frame_builder_t& thread(std::int64_t tid) { return record(1, tid); }
    block_counter_frame_builder_t& core(std::int64_t core) { return record(2, core); }
    block_counter_frame_builder_t& raw(const std::string& bytes);

    /// Offset the next record starts at, counted from the type byte.
    std::size_t size() const noexcept { return bytes_.size(); }
    frame_t frame() const { return frame_t{bytes_.data()}; }

private:
    byte_writer_t bytes_;
};

}
