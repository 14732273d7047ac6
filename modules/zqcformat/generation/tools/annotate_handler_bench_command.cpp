/*
 * Measures how fast the annotation handler gets through a generated channel, once with a pass one
 * sink and once with a pass two sink, then checks the counts against what the generator wrote. The
 * channel is built in memory first, so its generation is outside both timings. The sinks live in
 * the result, and the command reads its figures from there after both passes are done.
 */
#include "annotate_handler_bench_command.hpp"

#include "handler_bench_feed.hpp"

#include "annotate_bench_capture_writer.hpp"

#include "zqcformat/external/estate_annotate.hpp"
#include "zqcformat/external/trace_channel_services.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace corvane::tools {

namespace {

constexpr std::size_t frame_size = 64 * 1024;

/// Counts the counter definitions; an annotation channel asks for nothing else.
class counting_definitions_t final : public zqcformat::external::trace_channel_services_t {
public:
    std::optional<std::uint32_t> process_tracepoint(zqcformat::state::delta_timestamp_t, std::uint32_t,
                                                    const std::optional<zqcformat::pass_two::task_id_t>&,
                                                    const ds::ftrace::tracepoint_format_t&,
                                                    std::span<const std::byte>) override
    {
        // The calls that throw turn an unexpected request into an end of the benchmark, rather
        // than a timing of work that this channel should not cause.
        throw std::logic_error("an annotation channel processes no tracepoints");
    }
    void emit_idle(zqcformat::state::delta_timestamp_t, std::uint32_t, std::uint32_t) override
    {
        throw std::logic_error("an annotation channel emits no idle events");
    }
    void process_marker(zqcformat::state::delta_timestamp_t, std::uint32_t, bool, std::uint32_t,
                        std::string_view) override
    {
        throw std::logic_error("an annotation channel has no trace markers");
    }
    const zqcformat::capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies() const override
    {
        throw std::logic_error("an annotation channel reads no frequencies");
    }
    const zqcformat::capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters() const override
    {
        throw std::logic_error("an annotation channel reads no tracepoint counters");
    }
    // Counts and drops the definition, so the cost of storing one is not part of the pass two
    // time.
    void insert_counter_definition(std::uint32_t, std::uint8_t, base_counter_t) override { ++definitions; }

    std::uint64_t definitions = 0;
};

/// Every frame of the channel, then the handler's finish; returns seconds.
double time_in_frames(const std::string& channel, zqcformat::pass_two::external_protocol_processor_t& handler)
{
    // A steady clock, since a change of the system time during the run would distort the result.
    const auto start = std::chrono::steady_clock::now();
    feed_in_frames(channel, frame_size, handler);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

annotate_handler_bench_result_t run_annotate_handler_bench(std::uint64_t size)
{
    std::string channel;
    // The generator stops only after reaching the size, so the channel ends up slightly longer.
    // The extra room of one frame spares a reallocation at the end.
    channel.reserve(size + frame_size);
    annotate_handler_bench_result_t result;
    result.rounds = write_annotate_bench_channel(size, [&channel](const std::string& bytes) { channel += bytes; });
    result.channel_bytes = channel.size();

    // The 5 must match the version that the channel generator gives its stream writer.
    zqcformat::external::estate_annotate_t<zqcformat::external::pass_one_sink_t> one(5, result.pass_one);
    result.pass_one_seconds = time_in_frames(channel, one);

    // Set before the handler is made, because the sink needs the channel's clock base to tell
    // which events lie before the start.
    result.pass_two = counting_pass_two_sink_t(annotate_bench_clock_base);
    // Declared ahead of the handler that is given it, so it is destroyed after that handler.
    counting_definitions_t definitions;
    zqcformat::external::estate_annotate_t<zqcformat::external::pass_two_sink_t> two(5, result.pass_two, definitions);
    result.pass_two_seconds = time_in_frames(channel, two);
    result.counter_definitions = definitions.definitions;
    return result;
}

// Returns 0 when the counts agree and 1 when they do not, which suits an exit status. The figures
// are printed in both cases, ahead of the verdict.
int run_annotate_handler_bench_command(std::uint64_t size, std::ostream& out)
{
    const annotate_handler_bench_result_t r = run_annotate_handler_bench(size);
    const counting_pass_one_sink_t& one = r.pass_one;
    const counting_pass_two_sink_t& two = r.pass_two;
    out << "annotation channel " << r.channel_bytes << " bytes, " << r.rounds << " ms of annotations\n";
    out << "pass one " << r.pass_one_seconds << " s, " << mb_per_second(r.channel_bytes, r.pass_one_seconds)
        << " MB/s: extends " << one.extends << ", cuts " << one.cuts << " (untimed " << one.untimed_cuts
        << "), untimed output " << one.untimed_outputs << "\n";
    out << "pass two " << r.pass_two_seconds << " s, " << mb_per_second(r.channel_bytes, r.pass_two_seconds)
        << " MB/s: warnings " << two.warnings << ", counter definitions " << r.counter_definitions
        << ", events before start " << two.before_start << "\n";
    out << "events " << two.kinds_text() << "\n";
    // Besides the rounds' messages: the header, two counter definitions, a view and a track.
    const std::uint64_t messages = r.rounds * (annotate_bench_texts_per_round + annotate_bench_values_per_round +
                                               annotate_bench_jobs_per_round);
    // Compares kind by kind, because a total alone would not notice one kind of event being taken
    // for another.
    const bool events_right = two.events_of("annotation_text") == r.rounds * annotate_bench_texts_per_round &&
                              two.events_of("counter") == r.rounds * annotate_bench_values_per_round &&
                              two.events_of("cam_job") == r.rounds * annotate_bench_jobs_per_round &&
                              two.events_of("cam_view_definition") == 1 && two.events_of("cam_track_definition") == 1;
    // The 5 stands for the header, the two counter definitions, the view and the track, each of
    // which is a cut of its own.
    if (!events_right || r.counter_definitions != 2 || one.cuts != messages + 5) {
        out << "MISMATCH: " << one.cuts << " cuts for " << messages + 5 << " messages and the header, "
            << r.counter_definitions << " counter definitions for 2\n";
        return 1;
    }
    out << "checked: " << one.cuts << " cuts, the events of " << messages << " messages and 2 counter definitions\n";
    return 0;
}

}
