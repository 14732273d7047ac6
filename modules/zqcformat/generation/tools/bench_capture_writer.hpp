#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::tools {

/// A byte count such as "1GiB", "256MiB", "64KiB" or "1000"; none when the text is not one.
std::optional<std::uint64_t> parse_byte_size(const std::string& text);

/// Writes a benchmark capture of about `size` bytes of perf data frames: 8 CPUs, two
/// attributes (a sampling clock with call chains of 8 to 32 frames, a side-band event with
/// context switches), samples mixed with switches, mmaps, comms, forks and exits, in data files of
/// at most 256 MiB. The same size always gives the same bytes.
void write_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

/// Writes a counter benchmark capture of about `size` bytes of block counter frames and perf data
/// frames: 8 CPUs with 20 configured CPU counters (deltas with event codes) read every
/// millisecond, and on each CPU once a millisecond a sample of a perf group led by a cycles event
/// that reads its three other events, all inputs of two configured metrics (with call chains of 4
/// to 16 frames, among 64 threads), in data files of at most 256 MiB. The same size always gives
/// the same bytes.
void write_counter_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

/// Writes an SPE benchmark capture of about `size` bytes of SPE AUX data: 8 CPUs, records of 64
/// bytes (pc, three latency counters, events, data source, operation, context id, data address,
/// timestamp and padding) one microsecond apart, an AUX record and a switch to another of 64
/// threads every 2 ms on each CPU, AUX frames of 64 KiB, in data files of at most 256 MiB.
/// Returns the AUX bytes written. The same size always gives the same bytes.
std::uint64_t write_spe_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

}
