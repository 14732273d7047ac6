/*
 * Times the binary ftrace channel handler by itself, without reading or writing a capture. One
 * channel is generated in memory for CPU 0 and fed twice, first to a pass one handler and then to
 * a pass two handler, with sinks and services that count what reaches them. The command then
 * compares those counts with the ones the generator kept, so a fast run that dropped data is
 * reported as a failure.
 */
#include "ftrace2_handler_bench_command.hpp"

#include "handler_bench_feed.hpp"

#include "counting_trace_services.hpp"

#include "core/xml/events_xml.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/estate_ftrace_v2.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::tools {

namespace {

// Exactly 16 pages of 4096 bytes; the channel here starts with its first page, so cuts at this
// size fall on page ends.
constexpr std::size_t frame_size = 64 * 1024;

ds::ftrace::tracepoint_format_registry_t bench_formats()
{
    using type_t = ds::ftrace::linux_tracepoint_fmt_event_t::type_t;
    // Relies on the order of the texts: event header first, page header second, tracepoint formats
    // from index 2 on.
    const std::vector<std::string> texts = ftrace2_bench_format_texts();
    ds::ftrace::tracepoint_format_registry_t formats;
    formats.add({type_t::header_event, texts[0]});
    formats.add({type_t::header_page, texts[1]});
    for (std::size_t i = 2; i < texts.size(); ++i) {
        formats.add({type_t::format, texts[i]});
    }
    return formats;
}

/// One pass over the whole channel in frames, as generation hands them over. Returns seconds.
template <class Sink>
double run_pass(const std::string& channel, const ds::ftrace::tracepoint_format_registry_t& formats, Sink& sink,
                zqcformat::external::trace_channel_services_t* services)
{
    const zqcformat::state::external_channel_t key{zqcformat::state::external_protocol_t::ftrace_v2, 0, 0, 3, 1, false};
    // The clock starts before the handler is built, so its setup from the formats counts towards
    // the pass.
    const auto start = std::chrono::steady_clock::now();
    zqcformat::external::estate_ftrace_v2_t<Sink> handler(key, formats, sink, services);
    feed_in_frames(channel, frame_size, handler);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

ftrace2_handler_bench_result_t run_ftrace2_handler_bench(std::uint64_t size)
{
    const ds::ftrace::tracepoint_format_registry_t formats = bench_formats();
    std::string channel;
    // The generator overshoots size by less than one page, so the string does not reallocate while
    // it grows.
    channel.reserve(size + 4096);
    ftrace2_handler_bench_result_t result;
    result.channel = write_ftrace2_bench_channel(0, size, [&channel](const std::string& page) { channel += page; });

    // The sink interface is named explicitly; deduction would instantiate the handler for the
    // counting class instead. Pass one runs without trace services.
    result.pass_one_seconds = run_pass<zqcformat::external::pass_one_sink_t>(channel, formats, result.pass_one, nullptr);
    // Replaces the default start of 0 with the clock base of the generated records, and must
    // happen before the pass runs.
    result.pass_two = counting_pass_two_sink_t(ftrace2_bench_clock_base);
    // The handler asks its services for nothing but the records, so no counter is configured.
    corvane::xml::counters_xml_t counters;
    const zqcformat::capture::detail::capture_xml_properties_t properties({}, counters, {});
    counting_trace_services_t services(properties);
    result.pass_two_seconds = run_pass<zqcformat::external::pass_two_sink_t>(channel, formats, result.pass_two, &services);
    result.dispatched = services.tracepoints;
    return result;
}

int run_ftrace2_handler_bench_command(std::uint64_t size, std::ostream& out)
{
    const ftrace2_handler_bench_result_t r = run_ftrace2_handler_bench(size);
    const ftrace2_bench_channel_t& c = r.channel;
    out << "FTRACE 2 channel " << c.bytes << " bytes, " << c.pages << " pages, " << c.records() << " records ("
        << c.switches << " sched_switch, " << c.idles << " cpu_idle, " << c.prints << " print)\n";
    out << "pass one " << r.pass_one_seconds << " s, " << mb_per_second(c.bytes, r.pass_one_seconds)
        << " MB/s: extends " << r.pass_one.extends << ", cuts " << r.pass_one.cuts << "\n";
    out << "pass two " << r.pass_two_seconds << " s, " << mb_per_second(c.bytes, r.pass_two_seconds)
        << " MB/s: records dispatched " << r.dispatched << ", events " << r.pass_two.kinds_text() << "\n";
    // Three pages, for example, must give exactly three cuts, and the dispatched count must equal
    // switches, idles and prints together. The extends and the events by kind are printed but not
    // compared.
    if (r.pass_one.cuts != c.pages || r.dispatched != c.records()) {
        out << "MISMATCH: " << r.pass_one.cuts << " cuts for " << c.pages << " pages, " << r.dispatched
            << " records dispatched of " << c.records() << "\n";
        return 1;
    }
    out << "checked: a cut after each of the " << c.pages << " pages; all " << c.records() << " records dispatched\n";
    return 0;
}

}
