#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

class capture_writer_t;

/// The text ftrace capture: a two-CPU target whose kernel text trace arrives on one "FTRACE 1"
/// channel (fd 5). Line times are nanoseconds of the perf clock, which reads t0 when the capture
/// starts; the times below are offsets from t0, so they are also capture times.
///
/// The trace, in order: CPU 1 enters idle level 1 at 100, runs at 1800000 kHz from 150 and leaves
/// idle at 200; `app_thread` writes the trace markers "B|<app_process>|frame" at 300 (as
/// tracing_mark_write), "E|<app_process>" at 350 (as print), "S|<app_process>|load|7" at 400 and
/// "F|<app_process>|load|7" at 450; a "gauge" event with level=0x10 at 500 for the configured
/// field counter; then the kernel's lost-data lines for CPUs 0 and 1, and a line of no event the
/// system knows at 600.
struct ftrace_text_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;
    static constexpr std::uint32_t app_process = 3000;
    static constexpr std::uint32_t app_thread = 3001;

    /// The frequency counter of every CPU, and the counter bound to the gauge's level field.
    static constexpr std::uint32_t frequency_key = 50;
    static constexpr std::uint32_t level_key = 60;

    /// Writes captured.xml (two cores, the two counters), session.xml, counters.xml (both CPUs in
    /// one cluster) and events.xml.
    static void write_descriptions(const capture_writer_t& capture);
    /// The trace lines after the channel's first line.
    static std::string channel_text();
    /// The channel as fd 5 sends it: its first line, then channel_text().
    static std::string channel_stream();

    /// Writes the descriptions and one data file: the summary frame (t0, two cores), the perf attributes and the names of the
    /// application's process and thread, the channel cut before each of the cuts (ascending
    /// positions inside channel_stream()), then the perf records.
    static void write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts = {});
    /// The same capture with another trace on its channel, in one frame.
    static void write_trace(const boost::filesystem::path& root, const std::string& text);
};

}
