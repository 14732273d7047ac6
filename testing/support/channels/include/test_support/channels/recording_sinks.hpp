#pragma once

// Sinks that record what a channel handler reports, one text line per report, so that a test
// compares a handler's output as a list of strings and a failure shows the line that differs.
//
// Common rules of the lines: words are separated by one space; a field is name=value; integers
// are decimal (signed where the field is signed, -1 for a task key of none), colours are
// 0x%08X; strings are in double quotes with \" and \\ escaped and \xnn for bytes below 0x20 and
// 0x7F (core/quoted_text.hpp); an absent optional value is "-". A raw time is <clock>:<value>
// with the clock's number (4 is perf_clockid).
//
// Pass one (recording_pass_one_sink_t), one line per message, written when the handler cuts:
//   cut at=<A> time=<T|-> bounds=<E>..<L>|- untimed_output=<0|1>
// A is the stream offset of the cut (the frame's start offset plus the offset the handler gave),
// T the cut's time, E..L the message's bounds (every extend since the previous cut and the cut's
// time), untimed_output whether set_untimed_output was called since the previous cut. close()
// writes what was reported after the last cut, when anything was, as
//   end bounds=<E>..<L>|- untimed_output=<0|1>
//
// Pass two (recording_pass_two_sink_t), one line per pushed event, warning and definition:
//   <kind> <time> <field>=<value>...      an event, its mapped time and its fields by name
//   add_warning title="…" category=<word> severity=<word> text="…"
//   view_definition view_uid=<u> task_key=<k> name="…"
//   track_definition view_uid=<u> task_key=<k> parent=<p> track_uid=<u> name="…"
// The kinds and their fields (task: <tid> or <pid>/<tid>; core: a number; counter:
// annotation:<n>, atrace:<n>, capture:<n> or tracepoint:<n>; dependencies: [<u>,<u>...];
// image: its bytes in hex; category and severity of warnings: their warnings.xml words):
//   activity_stop <t> core= task= counter= slot=
//   activity_switch <t> core= task= counter= slot= activity=
//   annotation_bookmark <t> task= colour= text=
//   annotation_text <t> task= source= channel= colour= text=
//   annotation_text_name_channel <t> task= source= group= channel= name=
//   annotation_text_name_group <t> task= source= group= name=
//   annotation_visual <t> task= text= image=
//   cam_job_dependencies <t> view_uid= job_uid= value= task= dependencies=
//   cam_job <t> view_uid= job_uid= track_uid= duration= colour= value= task= name= label= dependencies=
//   cam_job_start <t> view_uid= job_uid= track_uid= colour= task= name= label=
//   cam_job_stop <t> view_uid= job_uid= task=
//   cam_track_definition <t> task= view_uid= track_uid= parent_track_uid= name=
//   cam_view_definition <t> task= view_uid= name=
//   counter <t> core= task= counter= value=
//   idle <t> core= state=<0|1>
//   warning <t> title= text= category= severity=
// Every other kind is its name and time only (annotation_text_async_begin, …_async_end,
// …_flame_push, …_flame_pop, spe_record, thread_backtrace, thread_context_switch, thread_exit,
// thread_fork, thread_linux_maps, thread_mmap, thread_properties, thread_rename, task_warning).

#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/pass_one/timestamp_bounds.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support::channels {

/// A raw time on the perf_clockid clock, the clock the GPU channels report on.
constexpr zqcformat::state::timestamp_tuple_t perf_clockid_time(std::uint64_t raw) noexcept
{
    return {zqcformat::state::clock_source_t::perf_clockid, raw};
}

/// A raw time as the lines print it: <clock>:<value>, or "-" when unset.
std::string format_time(const zqcformat::state::timestamp_tuple_t& time);

/// One line of an event as recording_pass_two_sink_t writes it.
std::string format_event(zqcformat::state::delta_timestamp_t time, const zqcformat::external::channel_event_t& event);

/// Records the messages a pass-one handler reports.
class recording_pass_one_sink_t final : public zqcformat::external::pass_one_sink_t {
public:
    void extend(const zqcformat::state::timestamp_tuple_t& time) override;
    void set_untimed_output() override;
    void add_cut(std::uint64_t offset, std::optional<zqcformat::state::timestamp_tuple_t> time) override;

    /// Writes the "end" line when anything was reported after the last cut.
    void close();

    /// The stream offset at which the frame now being consumed starts; the feeder sets it so that
    /// cuts print split-independent stream offsets.
    std::uint64_t frame_start = 0;
    std::vector<std::string> lines;

private:
    zqcformat::state::timestamp_bounds_t bounds_;
    bool untimed_output_ = false;
};

/// Records what a pass-two handler pushes and writes. Times of clock perf_clockid map to the raw
/// value less the clock base; raw values below the base and every other clock map to -1.
class recording_pass_two_sink_t final : public zqcformat::external::pass_two_sink_t {
public:
    explicit recording_pass_two_sink_t(std::uint64_t clock_base = 0) noexcept : clock_base_(clock_base) {}

    [[nodiscard]] zqcformat::state::delta_timestamp_t map(const zqcformat::state::timestamp_tuple_t& time) const override;
    void push_event(zqcformat::state::delta_timestamp_t time, zqcformat::external::channel_event_t event) override;
    void add_warning(analysis::warning_t warning) override;
    void write_view_definition(std::uint32_t view_uid, std::uint64_t task_key, const std::string& name) override;
    void write_track_definition(std::uint32_t view_uid, std::uint64_t task_key, std::uint32_t parent_track_uid,
                                std::uint32_t track_uid, const std::string& name) override;

    std::vector<std::string> lines;

private:
    std::uint64_t clock_base_;
};

}
