#pragma once

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// The capture daemon's canary: the digits 1 to 5 separated by LF, CR LF, CR and LF CR.
inline constexpr std::string_view summary_canary{"1\n2\r\n3\r4\n\r5", 11};

/// The summary message record. clock_monotonic_start is written when present (the daemon writes
/// it from protocol 910 on); the attributes end with an empty key unless told otherwise.
struct summary_message_t {
    std::string canary{summary_canary};
    std::int64_t wallclock_time = 1700000000000000000;
    std::int64_t boot_time = 5000000000;
    std::int64_t monotonic_time = 1000000000;
    std::optional<std::int64_t> clock_monotonic_start = 1000000000;
    std::vector<std::pair<std::string, std::string>> attributes{
        {"uname", "Linux example-board 6.1.0-example #1 SMP PREEMPT aarch64"},
        {"perf.is_system_wide", "1"},
        {"perf.can_access_tracepoints", "1"},
        {"perf.has_attr_context_switch", "1"}};
    bool end_with_empty_key = true;
};

/// A summary frame (type 1): summary messages and core records in the order they are added.
class summary_frame_builder_t {
public:
    summary_frame_builder_t();

    summary_frame_builder_t& message(const summary_message_t& message);
    summary_frame_builder_t& core(std::uint32_t no, std::uint32_t cpuid, const std::string& name);
    /// Cores 0 to count - 1, all of one kind.
    summary_frame_builder_t& cores(std::uint32_t count, std::uint32_t cpuid, const std::string& name);
    /// Bytes appended as they are (a record tag of its own, a cut field).
    summary_frame_builder_t& raw(const std::string& bytes);

    frame_t frame() const { return frame_t{bytes_.data()}; }

private:
    byte_writer_t bytes_;
};

/// The summary frame of a capture whose monotonic clock reads `start` (nanoseconds) when it
/// starts, with `count` cores of one kind.
frame_t summary_frame_at(std::int64_t start, std::uint32_t count, std::uint32_t cpuid, const std::string& name);

}
