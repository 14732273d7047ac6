/*
 * Measures how fast the Perfetto channel handler works through a generated channel, and checks its
 * output against what the generator put in. The channel is built in memory before the clock
 * starts, so generation does not count towards the timings. Both passes read the same bytes with a
 * new handler each, and leave their counts in the sinks of the result, from which the command
 * prints its report and derives its exit code.
 */
#include "perfetto_handler_bench_command.hpp"

#include "handler_bench_feed.hpp"

#include "zqcformat/external/estate_perfetto.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::tools {

namespace {

constexpr std::size_t frame_size = 64 * 1024;
constexpr ds::perfetto::vosk_gpu_family_t newest_family = 6;

/// One pass over the whole channel, as generation runs it: every frame, then the handler's finish.
/// Returns seconds.
template <class Sink>
double run_pass(const std::string& channel, Sink& sink)
{
    const auto start = std::chrono::steady_clock::now();
    zqcformat::external::estate_perfetto_t<Sink> handler(newest_family, sink);
    feed_in_frames(channel, frame_size, handler);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

perfetto_handler_bench_result_t run_perfetto_handler_bench(std::uint64_t size)
{
    std::string channel;
    // The generator stops after the batch that reaches `size`, so the extra frame's worth of room
    // absorbs most or all of the overshoot and spares copying a large string.
    channel.reserve(size + frame_size);
    perfetto_handler_bench_result_t result;
    result.channel = write_perfetto_bench_channel(size, [&channel](const std::string& bytes) { channel += bytes; });
    // The sink type is spelled out because deduction would pick the counting class and instantiate
    // the handler for that instead.
    result.pass_one_seconds = run_pass<zqcformat::external::pass_one_sink_t>(channel, result.pass_one);
    // The default sink was built with a base of 0, so it is replaced before the pass with one that
    // knows where the capture starts.
    result.pass_two = counting_pass_two_sink_t(perfetto_bench_clock_base);
    result.pass_two_seconds = run_pass<zqcformat::external::pass_two_sink_t>(channel, result.pass_two);
    return result;
}

int run_perfetto_handler_bench_command(std::uint64_t size, std::ostream& out)
{
    const perfetto_handler_bench_result_t r = run_perfetto_handler_bench(size);
    const double bytes = static_cast<double>(r.channel.bytes);
    const double packets = static_cast<double>(r.channel.packets);
    out << "Perfetto channel " << r.channel.bytes << " bytes, " << r.channel.packets << " packets, "
        << r.channel.render_stages << " render stages\n";
    out << "pass one " << r.pass_one_seconds << " s, " << bytes / 1e6 / r.pass_one_seconds << " MB/s, "
        << packets / r.pass_one_seconds << " packets/s: extends " << r.pass_one.extends << ", untimed output "
        << r.pass_one.untimed_outputs << "\n";
    out << "pass two " << r.pass_two_seconds << " s, " << bytes / 1e6 / r.pass_two_seconds << " MB/s, "
        << packets / r.pass_two_seconds << " packets/s: warnings " << r.pass_two.warnings << ", view definitions "
        << r.pass_two.view_definitions << ", track definitions " << r.pass_two.track_definitions
        << ", events before start " << r.pass_two.before_start << "\n";
    out << "events " << r.pass_two.kinds_text() << "\n";
    const std::uint64_t jobs = r.pass_two.events_of("cam_job");
    // The figures are printed before this check, so a failed run still shows them. With 995 render
    // stages, pass one must report 995 extends and pass two 995 jobs, with no warnings.
    if (jobs != r.channel.render_stages || r.pass_one.extends != r.channel.render_stages || r.pass_two.warnings != 0) {
        out << "MISMATCH: " << r.channel.render_stages << " render stages, pass one extends " << r.pass_one.extends
            << ", cam_job events " << jobs << ", warnings " << r.pass_two.warnings << "\n";
        return 1;
    }
    out << "checked: one job per render stage in both passes, no warning\n";
    return 0;
}

}
