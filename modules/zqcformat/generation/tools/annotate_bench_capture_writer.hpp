#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::tools {

/// The raw perf_clockid time at which the annotation benchmark capture starts.
constexpr std::uint64_t annotate_bench_clock_base = 1'000'000'000;

/// What each millisecond of the annotated application brings: two texts, four counter values
/// and one job with a dependency.
constexpr std::uint64_t annotate_bench_texts_per_round = 2;
constexpr std::uint64_t annotate_bench_values_per_round = 4;
constexpr std::uint64_t annotate_bench_jobs_per_round = 1;

/// Hands the bytes of the benchmark channel (after its "ANNOTATE 5" line) to `append`, a
/// millisecond at a time, until at least `size` bytes were handed; returns the number of
/// milliseconds. It starts with the header, the definitions of two counters, a view and a
/// track. The same size always gives the same bytes.
std::uint64_t write_annotate_bench_channel(std::uint64_t size, const std::function<void(const std::string&)>& append);

/// Writes an annotation benchmark capture: one "ANNOTATE 5" channel of about `size` bytes in
/// external frames of 64 KiB, in data files of at most 256 MiB. Returns the channel bytes written.
std::uint64_t write_annotate_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

}
