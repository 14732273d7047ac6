#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::tools {

/// The raw monotonic time at which the benchmark capture starts.
constexpr std::uint64_t perfetto_bench_clock_base = 1'000'000'000;

/// What a benchmark channel holds.
struct perfetto_bench_channel_t {
    std::uint64_t bytes = 0;
    std::uint64_t packets = 0;
    /// Render stages among the packets; each becomes one timeline job.
    std::uint64_t render_stages = 0;
};

/// Hands the trace stream of the benchmark channel (after its "PERFETTO" line) to `append`, a
/// thousand packets at a time, until at least `size` bytes were handed. Four sequences take turns;
/// each packet but every thousandth is a render stage of about 60 bytes, and every thousandth
/// clears one sequence's state and interns its two contexts and four hardware queues again. A
/// stage starts 20 us after the previous one, less up to 0.5 s, so stages arrive out of start
/// order; the stages of one submission follow each other on one context. Render pass handles,
/// contexts and queues repeat, so the handler's memory stays the same whatever the size. The same
/// size always gives the same bytes.
perfetto_bench_channel_t write_perfetto_bench_channel(std::uint64_t size,
                                                      const std::function<void(const std::string&)>& append);

/// Writes a Perfetto benchmark capture: a generation-6 GPU in captured.xml and one "PERFETTO"
/// channel of about `size` bytes in external frames of 64 KiB, in data files of at most 256 MiB.
perfetto_bench_channel_t write_perfetto_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

}
