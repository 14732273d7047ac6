#pragma once

#include "test_support/capture/frame.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// A capture of four CPUs whose kernel tracing arrives as raw ring-buffer pages on four
/// "FTRACE 2" channels, fds 3 to 6, which open in that order and so are CPUs 0 to 3. Its tracing
/// proc frame holds the kernel's header texts and the formats of sched_switch, sched_wakeup,
/// cpu_idle and cpu_frequency. Page times are raw nanoseconds of the monotonic clock, which reads
/// t0 when the capture starts, so a time less t0 is the capture time.
///
/// Configured counters: the frequency of every CPU (key 50), a count of sched_switch records
/// (key 60) and a count of sched_wakeup records (key 61), both bound to neither a field nor a
/// pattern.
///
/// The pages, each CPU's in time order:
/// - CPU 0: at 0 a page of sched_switch of thread 300 (0, the capture's first time), cpu_idle
///   level 1 (100300),
///   a record of a format the capture does not describe, a padding, and the idle exit (150000);
///   at 200000 a page of sched_switch of thread 300 (200050) and sched_wakeup of 301 (200060).
/// - CPU 1: at 110000 one page of cpu_frequency 1800000 kHz (110010), cpu_idle level 2 (120000),
///   its exit (130000) and, after a time extend, sched_switch of thread 301 (140000).
/// - CPU 2: at 50000 a page without events (commit 0); at 160000 a page of sched_switch of thread
///   302 (160000) and, after a time stamp, sched_wakeup of 302 (165000).
/// - CPU 3: at 170000 a page of sched_switch of thread 303 (170500) whose commit word says that
///   12 events were missed (bits 31 and 30 and the count), so its last time, 170500, carries the
///   warning "Missed 12 ftrace events on CPU 3".
struct ftrace_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;
    static constexpr std::uint32_t cpu_count = 4;
    static constexpr std::uint32_t frequency_key = 50;
    static constexpr std::uint32_t switch_count_key = 60;
    static constexpr std::uint32_t wakeup_count_key = 61;

    static tracepoint_format_builder_t sched_switch() { return sched_switch_format(316); }
    static tracepoint_format_builder_t sched_wakeup();
    static tracepoint_format_builder_t cpu_idle() { return cpu_idle_format(568); }
    static tracepoint_format_builder_t cpu_frequency() { return cpu_frequency_format(565); }

    /// captured.xml's counters element: the three configured counters.
    static std::string counters_xml();
    /// The tracing proc frame: the kernel's header texts and the four formats.
    static frame_t tracing_frame();
    /// The pages of one CPU's channel, after its first line.
    static std::string channel_bytes(std::uint32_t cpu);
    /// The frames of every channel, CPU 0 first, each stream cut before the given positions
    /// (ascending; those inside the stream, its first line included, apply).
    static std::vector<frame_t> channel_frames(const std::vector<std::size_t>& cuts = {});

    /// Writes captured.xml, session.xml, counters.xml, events.xml and one data file: the summary
    /// frame (t0, four cores), the tracing proc frame and the channels' frames. `captured_cores`
    /// is the target's core count in captured.xml; fewer than four gives a capture whose channels
    /// name CPUs at or above the target's core count.
    static void write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts = {},
                      std::uint32_t captured_cores = cpu_count);
};

}
