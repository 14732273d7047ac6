#pragma once

#include "data-source/ftrace/ftrace_field_digits.hpp"
#include "data-source/ftrace/ftrace_text_line.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::zqcformat::capture::detail {
class counter_entries_t;
}

namespace corvane::zqcformat::external {

class trace_channel_services_t;

/// The handler of an "FTRACE 1" channel: the kernel's text trace, one event per line and all
/// CPUs in one stream, cut into frames anywhere. Pass one reports each line's time and a cut
/// after it; pass two turns cpu_idle, cpu_frequency, trace marker and configured counter lines
/// into events, and the kernel's "CPU:" lines into lost-data warnings. Every other line is
/// ignored; a partial line at the end of the stream is dropped.
template <class Sink>
class estate_ftrace_v1_t final : public pass_two::external_protocol_processor_t {
public:
    /// The sink outlives the handler.
    explicit estate_ftrace_v1_t(pass_one_sink_t& sink)
        requires std::same_as<Sink, pass_one_sink_t>
        : sink_(sink)
    {
    }

    /// All outlive the handler: the machine's tracepoint processing, the capture's counters,
    /// whose patterns the configured pattern counters are matched with, and the machine's
    /// tracepoint formats (none: the capture holds no formats), whose print formats tell which
    /// arguments are octal.
    estate_ftrace_v1_t(pass_two_sink_t& sink, trace_channel_services_t& services,
                       const capture::detail::counter_entries_t& counters,
                       const ds::ftrace::tracepoint_format_registry_t* formats = nullptr)
        requires std::same_as<Sink, pass_two_sink_t>
        : sink_(sink), services_(&services), counters_(&counters), digits_(formats)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override;

private:
    void parse_line(std::string_view line);
    void dispatch(state::delta_timestamp_t time, std::uint32_t pid, std::uint32_t cpu,
                  const ds::ftrace::ftrace_text_line_t& line);

    Sink& sink_;
    trace_channel_services_t* services_ = nullptr;
    const capture::detail::counter_entries_t* counters_ = nullptr;
    ds::ftrace::ftrace_field_digits_t digits_{nullptr};
    /// The time of the last timed line; unset before the first one and after a line at 0.
    state::timestamp_tuple_t last_time_;
    /// The bytes after the last line feed so far.
    std::string partial_line_;
};

extern template class estate_ftrace_v1_t<pass_one_sink_t>;
extern template class estate_ftrace_v1_t<pass_two_sink_t>;

}
