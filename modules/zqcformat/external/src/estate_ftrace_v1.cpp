/*
 * Splits a stream of ftrace text into lines and turns them into counter, idle, marker and warning
 * events. consume() joins lines that were split between frames, parse_line() works out the time,
 * and dispatch() picks the event by name. Pass one only extends the time bounds and records a cut
 * after each line; pass two does the dispatching. The time of the last parsed line is kept,
 * because lost-data lines are placed by it, so lines must arrive in order.
 */
#include "zqcformat/external/estate_ftrace_v1.hpp"

#include "core/parse_integer.hpp"
#include "data-source/ftrace/ftrace_args.hpp"
#include "data-source/ftrace/ftrace_number.hpp"
#include "data-source/ftrace/ftrace_pattern_counter.hpp"
#include "zqcformat/capture/detail/counter_entries.hpp"
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/warning_event.hpp"
#include "zqcformat/external/trace_channel_services.hpp"

#include <array>
#include <optional>

namespace corvane::zqcformat::external {
namespace {

constexpr std::string_view incomplete_capture = "Incomplete Capture";
constexpr std::string_view lost_data_text =
    "Some ftrace data was lost during the capture process. This report will be incomplete.";
constexpr std::string_view marker_name = "tracing_mark_write";
// The order matters: cpu_state_of() takes the first result as the cpu and the second as the state.
constexpr std::array<std::string_view, 2> cpu_state_keys{"cpu_id", "state"};

/// The cpu_id and state arguments of cpu_idle and cpu_frequency, when both are numbers.
struct cpu_state_t {
    std::uint32_t cpu = 0;
    std::uint32_t state = 0;
};

// Gives nothing if either argument is missing or is no number, and the callers then drop the
// event.
std::optional<cpu_state_t> cpu_state_of(const ds::ftrace::ftrace_text_line_t& line,
                                        ds::ftrace::ftrace_field_digits_t& digits)
{
    const auto values = ds::ftrace::parse_ftrace_args(line.args, cpu_state_keys);
    if (!values[0] || !values[1]) {
        return std::nullopt;
    }
    const auto cpu = ds::ftrace::parse_ftrace_u32(*values[0], digits.of(line.name, cpu_state_keys[0]));
    const auto state = ds::ftrace::parse_ftrace_u32(*values[1], digits.of(line.name, cpu_state_keys[1]));
    if (!cpu || !state) {
        return std::nullopt;
    }
    return cpu_state_t{*cpu, *state};
}

// The second name is matched as a prefix, so names with something appended to it count as markers
// too.
bool is_marker(std::string_view name) noexcept
{
    return name == "print" || name.starts_with(marker_name);
}

pass_two::counter_event_t<pass_two::task_id_t> capture_counter(std::optional<std::uint32_t> core,
                                                               std::optional<pass_two::task_id_t> task,
                                                               std::uint32_t key, std::uint64_t value)
{
    return {core, task, pass_two::capture_counter_key_t{key}, value};
}

}

template <class Sink>
void estate_ftrace_v1_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    const std::string_view frame(reinterpret_cast<const char*>(bytes), length);
    std::size_t start = 0;
    // Moves the start past the line feed and, in pass one, allows a cut there, so that a piece
    // begins with a whole line.
    const auto line_done = [this, &start](std::size_t line_feed) {
        start = line_feed + 1;
        if constexpr (std::same_as<Sink, pass_one_sink_t>) {
            sink_.add_cut(start, std::nullopt);
        }
    };
    // Finishes the line held from earlier frames before scanning the rest. After "ab", a frame of
    // "c", a line feed and "de" parses "abc" and then holds "de". A frame without any line feed
    // only makes the held line longer.
    if (!partial_line_.empty()) {
        const std::size_t line_feed = frame.find('\n');
        if (line_feed == std::string_view::npos) {
            partial_line_.append(frame);
            return;
        }
        partial_line_.append(frame.substr(0, line_feed));
        parse_line(partial_line_);
        partial_line_.clear();
        line_done(line_feed);
    }
    for (std::size_t line_feed = frame.find('\n', start); line_feed != std::string_view::npos;
         line_feed = frame.find('\n', start)) {
        parse_line(frame.substr(start, line_feed - start));
        line_done(line_feed);
    }
    // The unfinished tail is copied, since the frame's bytes need not outlast the call. It is
    // empty when the frame ends with a line feed.
    partial_line_.assign(frame.substr(start));
}

template <class Sink>
void estate_ftrace_v1_t<Sink>::parse_line(std::string_view line)
{
    // Tested first, as such a line is placed at the time of the line before it, or at the default
    // time if none has been parsed. Pass two gives both an event at that time and a summary
    // warning.
    if (ds::ftrace::is_lost_data_line(line)) {
        if constexpr (std::same_as<Sink, pass_one_sink_t>) {
            sink_.extend(last_time_);
            // The summary warning goes straight into the table in pass two.
            sink_.set_untimed_output();
        }
        else {
            sink_.push(sink_.map(last_time_),
                       pass_two::warning_event_t<void>{std::string(incomplete_capture), std::string(line),
                                                       static_cast<std::uint32_t>(analysis::warning_category_t::corruption),
                                                       static_cast<std::uint32_t>(analysis::warning_severity_t::high)});
            sink_.add_warning(analysis::warning_t{std::string(incomplete_capture), analysis::warning_category_t::corruption,
                                                  analysis::warning_severity_t::high, std::string(lost_data_text)});
        }
        return;
    }
    const auto parts = ds::ftrace::match_ftrace_line(line);
    // Other text is skipped and leaves last_time_ as it was.
    if (!parts) {
        return;
    }
    const std::uint64_t nanoseconds = ds::ftrace::ftrace_line_timestamp(parts->seconds, parts->fraction);
    // A time of zero becomes the default tuple instead of zero on the perf clock.
    last_time_ = nanoseconds == 0 ? state::timestamp_tuple_t{}
                                  : state::timestamp_tuple_t{state::clock_source_t::perf_clockid, nanoseconds};
    // Both passes parse them, so that a number too large for them ends both alike.
    const std::uint32_t pid = parse_unsigned(parts->pid);
    const std::uint32_t cpu = parse_unsigned(parts->cpu);
    if constexpr (std::same_as<Sink, pass_one_sink_t>) {
        sink_.extend(last_time_);
    }
    else {
        dispatch(sink_.map(last_time_), pid, cpu, *parts);
    }
}

// Tests the special names first, and each of them returns, so cpu_idle, cpu_frequency and the
// markers never reach the general counter code at the end, even if a counter is bound to their
// name.
template <class Sink>
void estate_ftrace_v1_t<Sink>::dispatch(state::delta_timestamp_t time, std::uint32_t pid, std::uint32_t cpu,
                                        const ds::ftrace::ftrace_text_line_t& line)
{
    if constexpr (std::same_as<Sink, pass_two_sink_t>) {
        const std::string_view name = line.name;
        if (name == "cpu_idle") {
            if (const auto idle = cpu_state_of(line, digits_)) {
                services_->emit_idle(time, idle->cpu, idle->state);
            }
            return;
        }
        const counter_record_t* bound = services_->tracepoint_counters().find(name);
        if (name == "cpu_frequency") {
            const auto frequency = cpu_state_of(line, digits_);
            if (!frequency) {
                return;
            }
            // The bound counter's key is passed along when there is one; without a key in return,
            // no event is sent.
            const auto key = services_->cpu_frequencies().key_of(
                frequency->cpu, bound == nullptr ? std::nullopt : std::optional<std::uint32_t>(bound->key));
            // The state is widened before the multiplication: 5,000,000 kHz gives 5,000,000,000
            // Hz, which does not fit in 32 bits.
            if (key) {
                // kHz to Hz.
                sink_.push(time, capture_counter(frequency->cpu, std::nullopt, *key,
                                                 std::uint64_t{frequency->state} * 1000));
            }
            return;
        }
        // The line gives only a thread number, so the process is marked as not valid.
        const pass_two::task_id_t task{0, false, pid};
        if (is_marker(name)) {
            if (!line.args.empty()) {
                services_->process_marker(time, task.pid, task.pid_valid, task.tid, line.args);
            }
            return;
        }
        // Events that no counter is bound to end here.
        if (bound == nullptr) {
            return;
        }
        std::optional<std::int64_t> value;
        const std::string& field = bound->common.ftrace_tracepoint_field;
        const auto* entry = counters_->find(bound->key);
        // The value has three sources, in this order: the named field of the arguments, the
        // counter's pattern applied to the event name, or a plain 1 for each event. A named field
        // that is missing or unreadable does not fall back to the others; the event is dropped.
        if (!field.empty()) {
            const std::array<std::string_view, 1> keys{field};
            const auto found = ds::ftrace::parse_ftrace_args(line.args, keys);
            value = found[0] ? ds::ftrace::parse_ftrace_i64(*found[0], digits_.of(name, field)) : std::nullopt;
        }
        else if (entry != nullptr && entry->regex != nullptr) {
            value = ds::ftrace::ftrace_pattern_counter_value(*entry->regex, name);
        }
        else {
            value = 1;
        }
        // Zero is a value and is sent; only an absent one is skipped. Negative numbers keep their
        // 64 bits in the unsigned event field.
        if (value) {
            sink_.push(time, capture_counter(cpu, task, bound->key, static_cast<std::uint64_t>(*value)));
        }
    }
}

template class estate_ftrace_v1_t<pass_one_sink_t>;
template class estate_ftrace_v1_t<pass_two_sink_t>;

}
