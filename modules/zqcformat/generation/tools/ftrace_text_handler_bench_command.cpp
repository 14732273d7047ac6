/*
 * Times the text ftrace handler by itself over a channel generated in memory. The counters it
 * needs come from real description files, written to a scratch folder and read back, so pass two
 * resolves them as it would for a capture. The same bytes are then fed to a pass one and a pass
 * two handler, and the command checks the counted results against the number of generated rounds.
 */
#include "ftrace_text_handler_bench_command.hpp"

#include "handler_bench_feed.hpp"

#include "bench_data_files.hpp"
#include "counting_trace_services.hpp"
#include "ftrace_text_bench_capture_writer.hpp"

#include "captures/capture_directory.hpp"
#include "captures/captured_xml_reader.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture/ftrace_text_capture_writer.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/estate_ftrace_v1.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::tools {

namespace {

// Shared with the capture writer's channel frames, so the handler sees frames of the same size as
// in a written capture.
constexpr std::size_t frame_size = bench_channel_frames_t::frame_size;

zqcformat::capture::detail::capture_xml_properties_t bench_properties(const test::scratch_directory_t& folder)
{
    const test::capture_writer_t capture(folder.path());
    test::ftrace_text_capture_t::write_descriptions(capture);
    // The descriptions must be on disk before these readers run, which is why the writer comes
    // first.
    auto captured = corvane::xml::load_captured_xml(analysis::capture_directory_t(folder.path()));
    auto counters = corvane::xml::read_counters_xml(folder.path() / "counters.xml");
    const auto events = corvane::xml::read_events_xml(folder.path() / "events.xml");
    return zqcformat::capture::detail::capture_xml_properties_t(captured, counters, events);
}

/// One pass of the handler over the whole channel in frames; returns seconds.
double run_pass(const std::string& channel, zqcformat::pass_two::external_protocol_processor_t& handler)
{
    // The caller has already built the handler, so only the feeding is timed, not its setup.
    const auto start = std::chrono::steady_clock::now();
    feed_in_frames(channel, frame_size, handler);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

ftrace_text_handler_bench_result_t run_ftrace_text_handler_bench(std::uint64_t size)
{
    const test::scratch_directory_t folder;
    const auto properties = bench_properties(folder);
    std::string channel;
    // The last round may overshoot size by its eight short lines, far less than one frame, so the
    // string does not reallocate.
    channel.reserve(size + frame_size);
    ftrace_text_handler_bench_result_t result;
    result.rounds = write_ftrace_text_bench_channel(size, [&channel](const std::string& bytes) { channel += bytes; });
    result.channel_bytes = channel.size();

    // Pass one needs just a sink; the pass two handler below also takes the trace services and the
    // configured counters.
    zqcformat::external::estate_ftrace_v1_t<zqcformat::external::pass_one_sink_t> one(result.pass_one);
    result.pass_one_seconds = run_pass(channel, one);

    // Sets the clock base of the generated lines in place of the default start of 0, before the
    // handler gets the sink.
    result.pass_two = counting_pass_two_sink_t(ftrace_text_bench_clock_base);
    counting_trace_services_t services(properties);
    zqcformat::external::estate_ftrace_v1_t<zqcformat::external::pass_two_sink_t> two(result.pass_two, services,
                                                                                      properties.counters);
    result.pass_two_seconds = run_pass(channel, two);
    // The services hold the running totals, so they are copied out after the pass has ended.
    result.idle_changes = services.idle_changes;
    result.markers = services.markers;
    return result;
}

int run_ftrace_text_handler_bench_command(std::uint64_t size, std::ostream& out)
{
    const ftrace_text_handler_bench_result_t r = run_ftrace_text_handler_bench(size);
    const std::uint64_t lines = r.rounds * ftrace_text_bench_lines_per_round;
    out << "text ftrace channel " << r.channel_bytes << " bytes, " << r.rounds << " ms of trace, " << lines
        << " lines\n";
    out << "pass one " << r.pass_one_seconds << " s, " << mb_per_second(r.channel_bytes, r.pass_one_seconds)
        << " MB/s: extends " << r.pass_one.extends << ", cuts " << r.pass_one.cuts << "\n";
    out << "pass two " << r.pass_two_seconds << " s, " << mb_per_second(r.channel_bytes, r.pass_two_seconds)
        << " MB/s: idle changes " << r.idle_changes << ", markers " << r.markers << ", warnings "
        << r.pass_two.warnings << ", events before start " << r.pass_two.before_start << "\n";
    out << "events " << r.pass_two.kinds_text() << "\n";
    // Frequency changes and gauge values both arrive as counter events, which makes two per round.
    const std::uint64_t counters = r.pass_two.events_of("counter");
    // Three rounds, for example, must give 24 cuts and 24 extends, then 6 idle changes, 6 markers
    // and 6 counter values. Scheduler switches have no count of their own in pass two, and
    // warnings and events before the start are printed without affecting the result.
    if (r.pass_one.cuts != lines || r.pass_one.extends != lines || r.idle_changes != 2 * r.rounds ||
        r.markers != 2 * r.rounds || counters != 2 * r.rounds) {
        out << "MISMATCH: cuts " << r.pass_one.cuts << " for " << lines << " lines; idle changes " << r.idle_changes
            << ", markers " << r.markers << ", counter values " << counters << " for " << r.rounds << " ms\n";
        return 1;
    }
    out << "checked: a cut per line; two idle changes, two markers and two counter values per millisecond\n";
    return 0;
}

}
