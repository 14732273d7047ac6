#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::tools {

/// The raw monotonic time at which the binary ftrace benchmark capture starts.
constexpr std::uint64_t ftrace2_bench_clock_base = 1'000'000'000;
/// The CPUs of the benchmark capture, one "FTRACE 2" channel each.
constexpr std::uint32_t ftrace2_bench_cpus = 8;

/// What one benchmark channel holds.
struct ftrace2_bench_channel_t {
    std::uint64_t bytes = 0;
    std::uint64_t pages = 0;
    std::uint64_t switches = 0;
    std::uint64_t idles = 0;
    std::uint64_t prints = 0;

    std::uint64_t records() const noexcept { return switches + idles + prints; }
};

/// Writes the pages of one CPU's benchmark channel (after its "FTRACE 2" line), each 4096-byte
/// page as the kernel's header texts lay it out, handing `append` each page until at least `size`
/// bytes were handed. A record every microsecond, in a cycle of six: a sched_switch to the CPU's
/// worker, its trace markers opening and closing a slice, a sched_switch back to the idle task,
/// and the CPU's idle entry and exit. The same cpu and size always give the same bytes.
ftrace2_bench_channel_t write_ftrace2_bench_channel(std::uint32_t cpu, std::uint64_t size,
                                                   const std::function<void(const std::string&)>& append);

/// The machine's formats of the benchmark capture: the kernel's header texts, then sched_switch,
/// cpu_idle and print, in the order of its tracing proc frame.
std::vector<std::string> ftrace2_bench_format_texts();

/// Writes a binary ftrace benchmark capture: eight "FTRACE 2" channels of about `size` bytes
/// each, their pages in external frames of 64 KiB that take turns in time order, in data files of
/// at most 256 MiB; the frequency and record-counting counters of ftrace_capture_t are
/// configured. Returns the channel bytes written (the first lines included).
std::uint64_t write_ftrace2_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

}
