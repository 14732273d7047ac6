#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::tools {

/// The raw perf_clockid time at which the benchmark capture starts.
constexpr std::uint64_t nevrix_bench_clock_base = 1'000'000'000;

/// The benchmark network's shape: each layer runs two workloads, and every inference runs each
/// workload once, so an inference draws one layer job per layer.
constexpr std::uint64_t nevrix_bench_layers = 20;
constexpr std::uint64_t nevrix_bench_workloads = 2 * nevrix_bench_layers;

/// What the benchmark channel holds.
struct nevrix_bench_channel_t {
    std::uint64_t bytes = 0;
    std::uint64_t inferences = 0;
    /// Frames after the metadata, one packet each.
    std::uint64_t packets = 0;
    std::uint64_t labels = 0;
    std::uint64_t events = 0;
};

/// Hands the packets of the benchmark channel (its "NEVRIX_V1" line not included) to `append`,
/// one packet per call, the metadata first, until at least `size` bytes were handed. One network
/// of 20 layers (each connected to the one before it) with two workloads each; inferences one
/// after another, a millisecond apart, each running the 40 workloads in turn, in packets of about
/// 100 messages. Each ended inference and its executions are then declared again as bare entities,
/// so that the runtime's model keeps only the live network; its event and label messages stay
/// with the channel's consumer, which keeps every one. The same size always gives the same bytes.
nevrix_bench_channel_t write_nevrix_bench_channel(std::uint64_t size,
                                                  const std::function<void(const std::string&)>& append);

/// Writes a benchmark capture with that channel of about `size` bytes on fd 3, one external frame
/// per packet, in data files of at most 256 MiB. Returns what the channel holds.
nevrix_bench_channel_t write_nevrix_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

}
