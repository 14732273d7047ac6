/*
 * Turns raw kernel tracepoint records into output events: thread switches, idle changes, CPU
 * frequencies, markers, annotations and counter values. process() picks the handling by the
 * tracepoint's short name and reads fields through the format that describes the record. A bound
 * counter without a value field is not pushed as an event; its key goes back to the caller
 * instead. Idle levels, text channels and custom counters are remembered between records, so
 * records have to arrive in order, and a channel or counter is announced the first time its name
 * turns up.
 */
#include "zqcformat/pass_two/kernel_tracepoint_processor.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "data-source/ftrace/tracepoint_value.hpp"
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"

#include <array>
#include <atomic>
#include <algorithm>
#include <bit>

namespace corvane::zqcformat::pass_two {
namespace {

using record_t = std::span<const std::byte>;
using format_t = ds::ftrace::tracepoint_format_t;

// The cpu_idle state that means leaving an idle state; other values mean entering one. emit_idle()
// pops a level for it and pushes one for the rest.
constexpr std::uint32_t idle_exit = 0xffffffff;
constexpr std::string_view gpu_prefix = "vosk_";
constexpr std::string_view daemon_prefix = "pellux_";

// Numbered across every capture of the run, as the daemon's consumers expect.
std::atomic<std::uint32_t> next_text_channel{0};
// fetch_add gives every new counter its own number even when several processors run on different
// threads.
std::atomic<std::uint32_t> next_custom_counter{0};

// Looks the field up by name and applies the reader to it. A field the format lacks gives the same
// empty optional as one the reader cannot convert, so callers test for both at once.
template <class Read>
auto field_value(const format_t& format, std::string_view name, record_t record, Read read)
    -> decltype(read(std::declval<const ds::ftrace::tracepoint_field_t&>(), record))
{
    const auto* field = format.find_field(name);
    if (field == nullptr) {
        return std::nullopt;
    }
    return read(*field, record);
}

std::optional<std::uint64_t> u64_of(const format_t& f, std::string_view name, record_t r)
{
    return field_value(f, name, r, ds::ftrace::read_tracepoint_u64);
}
std::optional<std::uint32_t> u32_of(const format_t& f, std::string_view name, record_t r)
{
    return field_value(f, name, r, ds::ftrace::read_tracepoint_u32);
}
std::optional<std::int32_t> int_of(const format_t& f, std::string_view name, record_t r)
{
    return field_value(f, name, r, ds::ftrace::read_tracepoint_int);
}
std::optional<std::int64_t> i64_of(const format_t& f, std::string_view name, record_t r)
{
    return field_value(f, name, r, ds::ftrace::read_tracepoint_i64);
}

// For fields a daemon record must carry: an absent value fails the assertion with the given text
// instead of being skipped, as the optional fields of kernel tracepoints are.
template <class T>
T required(const std::optional<T>& value, const char* missing)
{
    if (!value) {
        CORVANE_FAIL(missing);
    }
    return *value;
}

/// A boolean, any integer, or a character field (a zero character reads as the empty text).
bool read_is_delta(const format_t& format, record_t record)
{
    const auto* field = format.find_field("isdelta");
    if (field == nullptr) {
        CORVANE_FAIL("is_delta_field");
    }
    const ds::ftrace::tracepoint_value_t value = ds::ftrace::read_tracepoint_value(*field, record);
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag;
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        // A flag is one character at most; longer text is not a flag and fails.
        if (text->size() > 1) {
            CORVANE_FAIL("is_delta_field");
        }
        // Any character except NUL counts as set, so the test is on the character's code and not
        // on the digit it shows.
        return !text->empty() && text->front() != '\0';
    }
    // The value is neither a boolean nor text, so the field is read again as an integer, where any
    // nonzero number means delta.
    const auto number = ds::ftrace::read_tracepoint_u64(*field, record);
    if (!number) {
        CORVANE_FAIL("is_delta_field");
    }
    return *number != 0;
}

// A negative tid stands for no thread and gives no task. The process is left marked as unknown,
// since these records carry only a tid.
std::optional<task_id_t> thread_task(std::int32_t tid)
{
    return tid >= 0 ? std::optional<task_id_t>(task_id_t{0, false, static_cast<std::uint32_t>(tid)}) : std::nullopt;
}

}

// Chooses how map_prev_state() reads the prev_state bits, whose meaning shifts between kernel
// releases. For example 3.8 gives 0, 3.9 and 4.1 give 1, 4.2 gives 2, 4.8 gives 3, 4.14 gives 4,
// and 4.15 and later give 5. An unknown version gives 6, which looks at the six lowest bits alone.
std::uint32_t kernel_state_layout(bool known, std::uint32_t major, std::uint32_t minor) noexcept
{
    if (!known) {
        return 6;
    }
    if (major <= 2) {
        return 0;
    }
    if (major >= 5) {
        return 5;
    }
    if (major == 3) {
        return minor <= 8 ? 0 : 1;
    }
    if (minor <= 1) {
        return 1;
    }
    if (minor <= 7) {
        return 2;
    }
    if (minor <= 13) {
        return 3;
    }
    return minor == 14 ? 4 : 5;
}

// Explains why the outgoing thread left the CPU. The preemption flag is tested first because it
// lies outside the mask used for the table; after that the lowest set bit decides.
context_switch_reason_t map_prev_state(std::uint32_t layout, std::uint64_t prev_state) noexcept
{
    using r = context_switch_reason_t;
    static constexpr std::array<r, 9> newer = {r::contention, r::wait_event, r::wait_io, r::stopped, r::stopped,
                                               r::exited, r::exited, r::wait_event, r::idle};
    // Layouts 0 to 3 share one table; each masks one more bit than the one before.
    static constexpr std::array<r, 13> extended = {r::contention, r::wait_event, r::wait_io, r::stopped, r::stopped,
                                                   r::exited, r::exited, r::exited, r::scheduled, r::scheduled,
                                                   r::wait_event, r::scheduled, r::scheduled};
    // Index 0 is for no bit set and index n + 1 for bit n. A prev_state of 0x2 has bit 1 lowest,
    // so it reads entry 2, wait_io. The mask must not let through a bit beyond the table's last
    // entry.
    const auto lookup = [&](std::uint64_t mask, auto table) {
        const std::uint64_t bits = prev_state & mask;
        const std::size_t b = bits == 0 ? 0 : 1 + static_cast<std::size_t>(std::countr_zero(bits));
        return table[b];
    };
    switch (layout) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // The flag moves up one bit per layout: 0x200 for layout 0, 0x1000 for layout 3. The
            // mask below it is then 0x1ff to 0xfff, whose highest bit, 11, reads entry 12, the
            // last of the table.
            const std::uint64_t preempt = std::uint64_t{0x200} << layout;
            if ((prev_state & preempt) != 0) {
                return r::scheduled;
            }
            return lookup(preempt - 1, extended);
        }
        case 4:
            // Only layout 4 knows this bit. It is tested before 0x100, and without it the layout
            // is read exactly as layout 5.
            if ((prev_state & 0x1000) != 0) {
                return r::contention;
            }
            [[fallthrough]];
        case 5:
            if ((prev_state & 0x100) != 0) {
                return r::scheduled;
            }
            return lookup(0xff, newer);
        // With the version unknown, no preemption flag is tested and the higher bits, which differ
        // between releases, are masked off.
        default:
            return lookup(0x3f, newer);
    }
}

// Reads a text field that must be there: a missing field or one of another type fails the
// assertion.
std::string read_field(const format_t& format, std::string_view name, record_t record)
{
    const auto* field = format.find_field(name);
    if (field == nullptr) {
        CORVANE_FAIL("value");
    }
    ds::ftrace::tracepoint_value_t value = ds::ftrace::read_tracepoint_value(*field, record);
    auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) {
        CORVANE_FAIL("value");
    }
    return std::move(*text);
}

// The parameter has been moved from by the time gpu_ is built, so gpu_ takes its counters from
// with_. The class must therefore declare with_ ahead of gpu_, as members are initialised in
// declaration order.
kernel_tracepoint_processor_t::kernel_tracepoint_processor_t(collaborators_t collaborators,
                                                             std::uint32_t state_layout, bool use_sched_switch)
    : with_(std::move(collaborators)), layout_(state_layout), use_sched_switch_(use_sched_switch), gpu_(with_.counters)
{
}

// Handles one record and returns what the caller has to act on: the key of a counter that counts
// occurrences, or the reason of a thread switch. Everything else is pushed to the output or the
// marker callback here, and the result is empty.
tracepoint_result_t kernel_tracepoint_processor_t::process(state::delta_timestamp_t t, std::uint32_t cpu,
                                                           const std::optional<task_id_t>& task,
                                                           const format_t& format, record_t record, bool from_ftrace)
{
    const std::string_view name = ds::ftrace::tracepoint_short_name(format.name);
    const counter_record_t* bound = with_.tracepoint_counters.find(name);
    // Without a payload no field can be read, so only a counter that needs no field can use the
    // record.
    if (record.empty()) {
        if (bound != nullptr && bound->common.ftrace_tracepoint_field.empty()) {
            return {bound->key, std::nullopt};
        }
        return {};
    }
    if (name == "sched_switch") {
        if (from_ftrace) {
            // The channel's records switch no thread, but a counter that counts the scheduler's
            // switches has nothing else to count.
            if (bound != nullptr && bound->common.ftrace_tracepoint_field.empty()) {
                return {bound->key, std::nullopt};
            }
            return {};
        }
        if (!use_sched_switch_) {
            return {};
        }
        const auto prev_state = u64_of(format, "prev_state", record);
        const auto next_pid = u32_of(format, "next_pid", record);
        if (!prev_state || !next_pid) {
            return {};
        }
        const auto reason = static_cast<std::uint32_t>(map_prev_state(layout_, *prev_state));
        // The event names the thread switched in, while the reason comes from the state of the
        // thread switched out.
        with_.output.push(t, thread_context_switch_event_t<task_id_t>{task_id_t{0, false, *next_pid}, cpu, reason});
        return {std::nullopt, reason};
    }
    if (name == "cpu_idle") {
        const auto state = u32_of(format, "state", record);
        const auto cpu_id = u32_of(format, "cpu_id", record);
        if (state && cpu_id) {
            // The CPU is the one named in the record, which need not be the one that wrote it.
            emit_idle(t, *cpu_id, *state);
        }
        return {};
    }
    if (name == "cpu_frequency") {
        const auto state = u64_of(format, "state", record);
        const auto cpu_id = u32_of(format, "cpu_id", record);
        if (state && cpu_id) {
            const auto key = with_.cpu_frequencies.key_of(
                *cpu_id, bound != nullptr ? std::optional<std::uint32_t>(bound->key) : std::nullopt);
            if (key) {
                // The kernel reports kHz.
                with_.output.push(t, counter_event_t<task_id_t>{*cpu_id, std::nullopt, capture_counter_key_t{*key},
                                                                *state * 1000});
            }
        }
        return {};
    }
    if (name == "print") {
        const auto* buf = format.find_field("buf");
        if (buf == nullptr) {
            return {};
        }
        const ds::ftrace::tracepoint_value_t value = ds::ftrace::read_tracepoint_value(*buf, record);
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return {};
        }
        std::string_view marker = *text;
        // Trailing newlines are not part of the marker: "begin\n\n" is passed on as "begin", and
        // text of newlines alone is dropped.
        while (!marker.empty() && marker.back() == '\n') {
            marker.remove_suffix(1);
        }
        if (!marker.empty() && with_.markers) {
            // Without a known task the marker is still delivered, under a default task id.
            const task_id_t who = task.value_or(task_id_t{});
            with_.markers(t, who.pid, who.pid_valid, who.tid, marker);
        }
        return {};
    }
    if (name.starts_with(gpu_prefix)) {
        // GPU records are taken from one source only; those of the ftrace channel are dropped
        // here.
        if (!from_ftrace) {
            gpu_.process(name, t, cpu, format, record, with_.output, total_pages_);
        }
        return {};
    }
    if (!name.starts_with(daemon_prefix)) {
        if (bound == nullptr) {
            return {};
        }
        const std::string& field = bound->common.ftrace_tracepoint_field;
        // With no field to read, the counter counts occurrences, so the key is returned and no
        // value is pushed.
        if (field.empty()) {
            return {bound->key, std::nullopt};
        }
        // A missing or unreadable field pushes nothing. A negative value keeps its bit pattern in
        // the unsigned event.
        if (const auto value = i64_of(format, field, record)) {
            with_.output.push(t, counter_event_t<task_id_t>{cpu, task, capture_counter_key_t{bound->key},
                                                            static_cast<std::uint64_t>(*value)});
        }
        return {};
    }
    if (!from_ftrace) {
        process_daemon_tracepoint(name, t, cpu, format, record);
    }
    return {};
}

// Handles the daemon's own tracepoints. Their fields are mandatory, so a malformed record fails
// where a kernel tracepoint would be skipped; an unknown name under the prefix is ignored.
void kernel_tracepoint_processor_t::process_daemon_tracepoint(std::string_view name, state::delta_timestamp_t t,
                                                              std::uint32_t cpu, const format_t& format,
                                                              record_t record)
{
    if (name == "pellux_bookmark") {
        const std::int32_t tid = required(int_of(format, "tid", record), "tid_field");
        const std::uint32_t colour = required(u32_of(format, "color", record), "colour_field");
        with_.output.push(t, annotation_bookmark_event_t<task_id_t>{thread_task(tid), colour,
                                                                    read_field(format, "label", record)});
    }
    else if (name == "pellux_text") {
        // A negative tid becomes 0 here because the text event always carries a task, unlike a
        // bookmark, which can go without one.
        const std::int32_t tid = std::max(required(int_of(format, "tid", record), "tid"), 0);
        const task_id_t task{0, false, static_cast<std::uint32_t>(tid)};
        std::string channel_name = read_field(format, "channel", record);
        auto channel = text_channels_.find(channel_name);
        if (channel == text_channels_.end()) {
            // The first text on a channel gives it a number and pushes its name ahead of the text,
            // so a reader knows the number before it is used. Later texts reuse the number,
            // whichever thread writes them.
            const std::uint32_t number = next_text_channel.fetch_add(1);
            channel = text_channels_.emplace(channel_name, number).first;
            with_.output.push(t, annotation_text_name_channel_event_t<task_id_t>{task, 0, 0, number,
                                                                                 std::move(channel_name)});
        }
        const std::uint32_t colour = required(u32_of(format, "color", record), "colour_field");
        with_.output.push(t, annotation_text_event_t<task_id_t>{task, 0, channel->second, colour,
                                                                read_field(format, "label", record)});
    }
    else if (name == "pellux_counter") {
        process_custom_counter(t, cpu, format, record);
    }
}

// Keeps a stack of running flags per CPU, because idle states can nest. State 0 counts as running,
// any other as idle. States 1, 0, exit report idle, running, then idle again, since the exit
// uncovers the level below. An exit with nothing left on the stack reports running.
void kernel_tracepoint_processor_t::emit_idle(state::delta_timestamp_t t, std::uint32_t cpu, std::uint32_t state)
{
    std::vector<bool>& levels = idle_levels_[cpu];
    bool running = true;
    if (state == idle_exit) {
        if (!levels.empty()) {
            levels.pop_back();
        }
        running = levels.empty() || levels.back();
    }
    else {
        running = state == 0;
        levels.push_back(running);
    }
    with_.output.push(t, idle_event_t{cpu, running});
}

// A counter is identified by title and name together. Its first record supplies the definition, so
// the units and delta flag of later records are not looked at.
void kernel_tracepoint_processor_t::process_custom_counter(state::delta_timestamp_t t, std::uint32_t cpu,
                                                           const format_t& format, record_t record)
{
    const std::optional<task_id_t> task = thread_task(required(int_of(format, "tid", record), "tid_field"));
    std::pair<std::string, std::string> title_and_name{read_field(format, "title", record),
                                                       read_field(format, "name", record)};
    auto counter = custom_counters_.find(title_and_name);
    if (counter == custom_counters_.end()) {
        const std::uint32_t key = next_custom_counter.fetch_add(1);
        counter = custom_counters_.emplace(title_and_name, key).first;
        const bool is_delta = read_is_delta(format, record);
        base_counter_t definition;
        definition.title = title_and_name.first;
        definition.name = title_and_name.second;
        definition.description = "A custom user-generated kernel counter";
        definition.units = read_field(format, "units", record);
        definition.multiplier = 1.0;
        definition.device_type = {basic_device_type_t::system_wide, ""};
        // A delta counter is summed over time, and an absolute one is averaged.
        definition.counter_class = is_delta ? counter_class_t::delta : counter_class_t::absolute;
        definition.counter_display = is_delta ? counter_display_t::accumulate : counter_display_t::average;
        definition.graph_rendering_type = graph_rendering_type_t::filled;
        definition.series_composition = series_composition_t::stacked;
        definition.colour = 0xffd0d0d0;
        definition.is_process_counter = is_process_counter_t::maybe;
        definition.core_count = 0;
        definition.average_cores = false;
        definition.average_selection = is_delta;
        definition.percentage = false;
        // Defined before the first value is queued, so the value's stream finds it.
        with_.dynamic_counter_definitions.try_emplace({key, 3u}, std::move(definition));
    }
    const std::int64_t value = required(i64_of(format, "value", record), "value_field");
    // The value is stored as the unsigned form of its signed number, so -1 is sent as
    // 0xffffffffffffffff.
    with_.output.push(t, counter_event_t<task_id_t>{cpu, task, tracepoint_counter_key_t{counter->second},
                                                    static_cast<std::uint64_t>(value)});
}

}
