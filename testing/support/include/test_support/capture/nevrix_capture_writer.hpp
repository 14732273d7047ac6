#pragma once

#include "test_support/capture/nevrix_stream_writer.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// The neural-network capture: an inference runtime reports one network's run on a "NEVRIX_V1"
/// channel. Channel times are nanoseconds of the monotonic clock, which reads t0 when the capture
/// starts; the times below are offsets from t0. The capture holds no earlier time than the
/// network's start, which generation therefore takes as capture time 0.
///
/// The channel, one packet per frame: the stream metadata; a directory of thread-id width 8; the
/// network "mobilenet" with process id `runtime_thread`, started at 100; its layers "A" and "B"
/// with a connection from A to B and a workload in each (backend ids "CpuRef" and "GpuAcc"); an
/// inference started at 200; then `bad_frames` frames that cannot be decoded (packets of an
/// unknown family or identifier, cut short, or with a wrong length); A's workload execution from
/// 300 to 400, B's from 450 to 600; the inference's end at 700.
///
/// What the model draws: tracks 1 (the network), 2 and 3 (layers A and B under it), 4 and 5 (the
/// workloads under their layers); jobs 1 (the inference), 2 and 3 (the executions), 4 ("Job of
/// layer:A", 300 to 400, depending on 1) and 5 ("Job of layer:B", 450 to 600, depending on 1 and
/// 4).
struct nevrix_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;
    static constexpr std::uint32_t runtime_thread = 42;

    /// The channel's packets, the network's process id (the thread its calls are filed under)
    /// being `thread`.
    static nevrix_channel_writer_t channel(std::size_t bad_frames = 0, std::uint32_t thread = runtime_thread);

    /// Writes the descriptions of a perf capture and one data file: the summary frame (t0, two
    /// cores) and the channel on each of `fds`, one external frame per packet, one channel after
    /// the other.
    static void write(const boost::filesystem::path& root, std::size_t bad_frames = 0,
                      const std::vector<std::int32_t>& fds = {3});
};

}
