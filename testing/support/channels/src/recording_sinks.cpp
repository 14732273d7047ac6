/*
 * Turns channel events, warnings and cuts into lines of text that a test can compare. format_event
 * takes a kind name by variant index and appends the fields that field_printer_t gives, and the
 * pass-two sink stores that text next to its own lines for warnings, views and tracks. The
 * pass-one sink gathers time bounds and an untimed-output flag; add_cut prints and clears them, so
 * a line covers what came since the previous cut, and close prints the remainder. An absent task,
 * core, time or bounds shows as "-".
 */
#include "test_support/channels/recording_sinks.hpp"

#include "core/quoted_text.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace corvane::test_support::channels {
namespace {

using namespace zqcformat::pass_two;
using zqcformat::state::delta_timestamp_t;

// Indexed by event.index(), so the names must stand in the order of the variant's alternatives.
// The array size follows the variant: a surplus name fails to compile, but a missing one leaves an
// empty string at the end, and a swapped pair compiles and mislabels both kinds.
constexpr std::array<std::string_view, std::variant_size_v<zqcformat::external::channel_event_t>> kind_names = {
    "activity_stop",
    "activity_switch",
    "annotation_bookmark",
    "annotation_text",
    "annotation_text_name_channel",
    "annotation_text_name_group",
    "annotation_text_async_begin",
    "annotation_text_async_end",
    "annotation_text_flame_push",
    "annotation_text_flame_pop",
    "annotation_visual",
    "cam_job_dependencies",
    "cam_job",
    "cam_job_start",
    "cam_job_stop",
    "cam_track_definition",
    "cam_view_definition",
    "counter",
    "idle",
    "spe_record",
    "thread_backtrace",
    "thread_context_switch",
    "thread_exit",
    "thread_fork",
    "thread_linux_maps",
    "thread_mmap",
    "thread_properties",
    "thread_rename",
    "warning",
    "task_warning",
};

// Pads to eight upper-case digits, so 255 gives 0x000000FF. With the prefix and the terminator
// that takes 11 of the 16 characters.
std::string colour_text(std::uint32_t colour)
{
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "0x%08" PRIX32, colour);
    return buffer.data();
}

// Process 12 with thread 34 gives "12/34"; without a valid pid only "34" is printed, so the slash
// shows whether the process was known.
std::string task_text(const task_id_t& task)
{
    return task.pid_valid ? std::to_string(task.pid) + "/" + std::to_string(task.tid) : std::to_string(task.tid);
}

std::string task_text(const std::optional<task_id_t>& task)
{
    return task ? task_text(*task) : "-";
}

std::string core_text(const std::optional<device_no_t>& core)
{
    return core ? std::to_string(*core) : "-";
}

std::string counter_text(const counter_key_t& key)
{
    // The prefix keeps equal numbers of different key types apart: value 7 prints as
    // "annotation:7" for one and "atrace:7" for another.
    return std::visit(
        [](const auto& k) {
            using key_t = std::remove_cvref_t<decltype(k)>;
            std::string_view table;
            if constexpr (std::is_same_v<key_t, annotation_counter_key_t>) {
                table = "annotation:";
            } else if constexpr (std::is_same_v<key_t, atrace_counter_key_t>) {
                table = "atrace:";
            } else if constexpr (std::is_same_v<key_t, capture_counter_key_t>) {
                table = "capture:";
            } else {
                // Takes whatever alternative the tests above leave, so a key type added to the
                // variant prints as a tracepoint until it gets its own branch.
                table = "tracepoint:";
            }
            return std::string(table) + std::to_string(k.value);
        },
        key);
}

// Keeps the order and the duplicates: 1, 2, 1 gives "[1,2,1]", and an empty list gives "[]".
std::string uid_list_text(const std::vector<std::uint32_t>& uids)
{
    std::string text = "[";
    for (std::size_t i = 0; i < uids.size(); ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(uids[i]);
    }
    return text + "]";
}

// Writes the high half of each byte first: 0x0A becomes 0 and then A, so every byte takes exactly
// two digits. No bytes give an empty text.
std::string hex_text(const std::vector<std::byte>& bytes)
{
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::byte b : bytes) {
        const auto value = std::to_integer<unsigned>(b);
        text.push_back(digits[value >> 4]);
        text.push_back(digits[value & 0xF]);
    }
    return text;
}

// The event carries a plain number; casting it to the enum makes a warning event print the same
// word as add_warning does for that category.
std::string category_text(std::uint32_t category)
{
    return std::string(analysis::warning_category_text(static_cast<analysis::warning_category_t>(category)));
}

std::string severity_text(std::uint32_t severity)
{
    return std::string(analysis::warning_severity_text(static_cast<analysis::warning_severity_t>(severity)));
}

/// The fields of the kinds with a printer, each with its leading space; empty for the others.
struct field_printer_t {
    // Each printer starts every field with a space, because format_event appends the result
    // straight after the time. Labels and their order are part of the recorded text, so changing
    // them changes the lines.
    std::string operator()(const activity_stop_event_t<task_id_t>& e) const
    {
        return " core=" + core_text(e.core) + " task=" + task_text(e.task) + " counter=" + counter_text(e.counter) +
               " slot=" + std::to_string(e.slot);
    }
    std::string operator()(const activity_switch_event_t<task_id_t>& e) const
    {
        return " core=" + core_text(e.core) + " task=" + task_text(e.task) + " counter=" + counter_text(e.counter) +
               " slot=" + std::to_string(e.slot) + " activity=" + std::to_string(e.activity);
    }
    std::string operator()(const annotation_bookmark_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " colour=" + colour_text(e.colour) + " text=" + quoted(e.text);
    }
    std::string operator()(const annotation_text_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " source=" + std::to_string(e.source) +
               " channel=" + std::to_string(e.channel) + " colour=" + colour_text(e.colour) + " text=" + quoted(e.text);
    }
    std::string operator()(const annotation_text_name_channel_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " source=" + std::to_string(e.source) +
               " group=" + std::to_string(e.group) + " channel=" + std::to_string(e.channel) + " name=" + quoted(e.name);
    }
    std::string operator()(const annotation_text_name_group_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " source=" + std::to_string(e.source) +
               " group=" + std::to_string(e.group) + " name=" + quoted(e.name);
    }
    std::string operator()(const annotation_visual_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " text=" + quoted(e.text) + " image=" + hex_text(e.image);
    }
    std::string operator()(const cam_job_dependencies_event_t<task_id_t>& e) const
    {
        return " view_uid=" + std::to_string(e.view_uid) + " job_uid=" + std::to_string(e.job_uid) +
               " value=" + std::to_string(e.value) + " task=" + task_text(e.task) +
               " dependencies=" + uid_list_text(e.dependencies);
    }
    std::string operator()(const cam_job_event_t<task_id_t>& e) const
    {
        return " view_uid=" + std::to_string(e.view_uid) + " job_uid=" + std::to_string(e.job_uid) +
               " track_uid=" + std::to_string(e.track_uid) + " duration=" + std::to_string(e.duration) +
               " colour=" + colour_text(e.colour) + " value=" + std::to_string(e.value) + " task=" + task_text(e.task) +
               " name=" + quoted(e.name) + " label=" + quoted(e.label) + " dependencies=" + uid_list_text(e.dependencies);
    }
    std::string operator()(const cam_job_start_event_t<task_id_t>& e) const
    {
        return " view_uid=" + std::to_string(e.view_uid) + " job_uid=" + std::to_string(e.job_uid) +
               " track_uid=" + std::to_string(e.track_uid) + " colour=" + colour_text(e.colour) +
               " task=" + task_text(e.task) + " name=" + quoted(e.name) + " label=" + quoted(e.label);
    }
    std::string operator()(const cam_job_stop_event_t<task_id_t>& e) const
    {
        return " view_uid=" + std::to_string(e.view_uid) + " job_uid=" + std::to_string(e.job_uid) +
               " task=" + task_text(e.task);
    }
    std::string operator()(const cam_track_definition_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " view_uid=" + std::to_string(e.view_uid) +
               " track_uid=" + std::to_string(e.track_uid) + " parent_track_uid=" + std::to_string(e.parent_track_uid) +
               " name=" + quoted(e.name);
    }
    std::string operator()(const cam_view_definition_event_t<task_id_t>& e) const
    {
        return " task=" + task_text(e.task) + " view_uid=" + std::to_string(e.view_uid) + " name=" + quoted(e.name);
    }
    std::string operator()(const counter_event_t<task_id_t>& e) const
    {
        return " core=" + core_text(e.core) + " task=" + task_text(e.task) + " counter=" + counter_text(e.counter) +
               " value=" + std::to_string(e.value);
    }
    // The core goes straight to std::to_string here, so an idle event has no "-" form for it.
    std::string operator()(const idle_event_t& e) const
    {
        return " core=" + std::to_string(e.core) + " state=" + (e.state ? "1" : "0");
    }
    std::string operator()(const warning_event_t<void>& e) const
    {
        return " title=" + quoted(e.title) + " text=" + quoted(e.text) + " category=" + category_text(e.category) +
               " severity=" + severity_text(e.severity);
    }
    // An exact non-template overload wins over this one, so it catches just the kinds without a
    // printer, whose lines then end after the time. A new event type lands here without a compile
    // error and needs an overload before its fields show.
    template <class Other>
    std::string operator()(const Other&) const
    {
        return {};
    }
};

}

// Gives the clock source's number and the timestamp, so source 1 at 500 reads "1:500" and equal
// timestamps of different clocks stay distinct.
std::string format_time(const zqcformat::state::timestamp_tuple_t& time)
{
    if (!time.is_set()) {
        return "-";
    }
    return std::to_string(static_cast<std::uint32_t>(time.clock_source)) + ":" + std::to_string(time.timestamp);
}

// Builds kind name, time and fields in that order: an idle event at 120 on core 0 with its state
// set gives "idle 120 core=0 state=1". The time is printed as a signed number.
std::string format_event(delta_timestamp_t time, const zqcformat::external::channel_event_t& event)
{
    std::string line = std::string(kind_names[event.index()]) + " " + std::to_string(static_cast<std::int64_t>(time));
    std::visit(
        [&line](const auto& payload) {
            // An alternative can be present but empty; it must not be dereferenced, and its line
            // keeps only the name and the time.
            if (payload) {
                line += field_printer_t{}(*payload);
            }
        },
        event);
    return line;
}

namespace {

std::string bounds_text(const zqcformat::state::timestamp_bounds_t& bounds)
{
    return bounds.valid ? format_time(bounds.earliest) + ".." + format_time(bounds.latest) : "-";
}

}

void recording_pass_one_sink_t::extend(const zqcformat::state::timestamp_tuple_t& time)
{
    bounds_.extend(time);
}

// The flag stays set until the next add_cut or close, so repeated calls between two cuts count
// once.
void recording_pass_one_sink_t::set_untimed_output()
{
    untimed_output_ = true;
}

void recording_pass_one_sink_t::add_cut(std::uint64_t offset, std::optional<zqcformat::state::timestamp_tuple_t> time)
{
    // The cut's own time goes in before the line is built, so it counts in the bounds printed here
    // and not in those of the next cut.
    if (time) {
        bounds_.extend(*time);
    }
    // The offset is relative to frame_start: 100 with offset 8 prints "at=108". frame_start must
    // therefore already fit the bytes being consumed when a cut arrives.
    lines.push_back("cut at=" + std::to_string(frame_start + offset) + " time=" + (time ? format_time(*time) : "-") +
                    " bounds=" + bounds_text(bounds_) + " untimed_output=" + (untimed_output_ ? "1" : "0"));
    // Without this reset the next cut would report times and output that this line already covers.
    bounds_ = {};
    untimed_output_ = false;
}

// Adds an "end" line only if a time or untimed output came after the last cut, and resets the
// state so that a second call does not repeat it.
void recording_pass_one_sink_t::close()
{
    if (bounds_.valid || untimed_output_) {
        lines.push_back("end bounds=" + bounds_text(bounds_) + " untimed_output=" + (untimed_output_ ? "1" : "0"));
    }
    bounds_ = {};
    untimed_output_ = false;
}

// Gives the distance from clock_base_: with a base of 1000, 1250 maps to 250, while 999 or a time
// of another clock source maps to before_start.
delta_timestamp_t recording_pass_two_sink_t::map(const zqcformat::state::timestamp_tuple_t& time) const
{
    // The comparison with the base must come before the subtraction, which is unsigned and would
    // wrap for an earlier time. The last test keeps the difference within a signed 64-bit value.
    if (time.clock_source != zqcformat::state::clock_source_t::perf_clockid || time.timestamp < clock_base_ ||
        time.timestamp - clock_base_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return delta_timestamp_t::before_start;
    }
    return static_cast<delta_timestamp_t>(time.timestamp - clock_base_);
}

void recording_pass_two_sink_t::push_event(delta_timestamp_t time, zqcformat::external::channel_event_t event)
{
    lines.push_back(format_event(time, event));
}

// The "add_warning" prefix tells these apart from warnings that arrive through push_event, whose
// lines start with "warning" and put the text before the category.
void recording_pass_two_sink_t::add_warning(analysis::warning_t warning)
{
    lines.push_back("add_warning title=" + quoted(warning.title) + " category=" +
                    std::string(analysis::warning_category_text(warning.category)) +
                    " severity=" + std::string(analysis::warning_severity_text(warning.severity)) +
                    " text=" + quoted(warning.text));
}

void recording_pass_two_sink_t::write_view_definition(std::uint32_t view_uid, std::uint64_t task_key,
                                                      const std::string& name)
{
    // The key is printed as signed, so one with all 64 bits set reads -1.
    lines.push_back("view_definition view_uid=" + std::to_string(view_uid) +
                    " task_key=" + std::to_string(static_cast<std::int64_t>(task_key)) + " name=" + quoted(name));
}

void recording_pass_two_sink_t::write_track_definition(std::uint32_t view_uid, std::uint64_t task_key,
                                                       std::uint32_t parent_track_uid, std::uint32_t track_uid,
                                                       const std::string& name)
{
    lines.push_back("track_definition view_uid=" + std::to_string(view_uid) +
                    " task_key=" + std::to_string(static_cast<std::int64_t>(task_key)) +
                    " parent=" + std::to_string(parent_track_uid) + " track_uid=" + std::to_string(track_uid) +
                    " name=" + quoted(name));
}

}
