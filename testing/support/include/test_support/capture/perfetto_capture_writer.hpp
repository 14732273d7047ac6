#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// One "PERFETTO" channel of a capture: its fd, its trace stream (the bytes after the first line)
/// and where the whole stream, first line included, is cut into frames (ascending positions
/// inside it; empty: one frame).
struct perfetto_channel_t {
    std::int32_t fd = 3;
    std::string trace;
    std::vector<std::size_t> cuts;
};

/// A capture whose only data are "PERFETTO" channels, on a two-core target whose raw monotonic
/// clock reads t0 when the capture starts. Generation counts capture times from the earliest time
/// the capture holds, that is from the first render stage's.
struct perfetto_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;

    /// The first line and the trace stream as the channel sends them.
    static std::string channel_stream(const std::string& trace);

    /// Writes captured.xml (with `gpus` inside, such as "<gpus><gpu id='0x9000'/></gpus>", or none),
    /// session.xml, counters.xml, events.xml and one data file: the summary frame at t0, then the
    /// frames of each channel, one channel after the other.
    static void write(const boost::filesystem::path& root, const std::vector<perfetto_channel_t>& channels,
                      const std::string& gpus = {});
};

}
