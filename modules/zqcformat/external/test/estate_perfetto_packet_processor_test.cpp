/*
 * Replays hand-made Perfetto packets through estate_perfetto_packet_processor_t and compares the
 * lines that both passes write. run() encodes the packets as a stream of index bytes,
 * packet_script_t turns each byte back into its packet, and the channel kit drives both passes and
 * checks them against each other. Small builders make the packets, and matching builders make the
 * expected tracks, jobs and warnings. The cases depend on the processor's delays: tracks are
 * written when a stage arrives, but jobs are held back until a much later stage or finish()
 * releases them. Track and job uids are therefore part of what is expected and follow the order of
 * output.
 */
#include "zqcformat/external/estate_perfetto_packet_processor.hpp"

#include "core/quoted_text.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using ds::perfetto::gpu_render_stage_event_t;
using ds::perfetto::interned_data_t;
using ds::perfetto::trace_packet_defaults_t;
using ds::perfetto::trace_packet_t;
using lines_t = std::vector<std::string>;

constexpr std::uint64_t ms = 1'000'000;
// Packet times are nanoseconds, so one second is 1,000,000,000, the number that appears in the
// pass one bounds below.
constexpr std::uint64_t s = 1'000 * ms;
// A value of sequence_flags: a packet with it is skipped while its sequence is invalid. The value
// 1 in the same field clears the sequence, which one case below uses directly.
constexpr std::uint32_t needs_incremental_state = 2;

/// A channel of the tests' own over the processor: each byte of the stream hands the packet of
/// that index to the processor, so the kit can cut the packets into frames anywhere.
template <class Sink>
class packet_script_t final : public pass_two::external_protocol_processor_t {
public:
    // Keeps a reference to the packets, not a copy, so the vector must outlive the handler. In
    // run() it is the caller's argument, which stays alive through both passes.
    packet_script_t(Sink& sink, ds::perfetto::vosk_gpu_family_t family, const std::vector<trace_packet_t>& packets)
        : processor_(sink, family), packets_(packets)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i) {
            // at() makes an index outside the script throw instead of reading past the vector. A
            // byte reaches 255 at most, which limits a script to 256 packets.
            processor_.process_packet(packets_.at(static_cast<std::size_t>(bytes[i])));
        }
    }

    // Has to be passed on: stages still held back are only written at the end, and so is the
    // warning that no data was captured. Without it a script with a single stage would give tracks
    // but no job.
    void finish() override { processor_.finish(); }

private:
    estate_perfetto_packet_processor_t<Sink> processor_;
    const std::vector<trace_packet_t>& packets_;
};

struct run_t {
    lines_t pass_two;
    lines_t pass_one;
};

/// Both passes over the packets, one packet per frame, with the kit's check that pass two's jobs
/// and warnings fall inside the bounds pass one gave their frames.
run_t run(const std::vector<trace_packet_t>& packets, ds::perfetto::vosk_gpu_family_t family = 0)
{
    // With 257 packets the last index would wrap from 256 to 0 and replay the first packet instead
    // of its own.
    EXPECT_LE(packets.size(), 256u);
    std::vector<std::byte> stream;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        stream.push_back(static_cast<std::byte>(i));
    }
    // The factories capture run()'s arguments by reference and must not be kept after it returns.
    // Each call builds a new processor, so no sequence state passes from one run to the next.
    test_support::channels::channel_handlers_t handlers{
        .pass_one = [&](pass_one_sink_t& sink) -> std::unique_ptr<pass_two::external_protocol_processor_t> {
            return std::make_unique<packet_script_t<pass_one_sink_t>>(sink, family, packets);
        },
        .pass_two = [&](pass_two_sink_t& sink) -> std::unique_ptr<pass_two::external_protocol_processor_t> {
            return std::make_unique<packet_script_t<pass_two_sink_t>>(sink, family, packets);
        },
        .pass_one_end = {},
        .pass_two_end = {},
        .pass_one_uids = {},
        .pass_two_uids = {},
    };
    run_t result;
    // Every byte starts a frame here, and a byte stands for one packet, so each packet gets bounds
    // of its own to be checked.
    result.pass_two = test_support::channels::check_parity(handlers, stream, test_support::channels::every_byte(stream.size()));
    // check_parity() hands back only pass two's lines, so pass one runs once more on a fresh
    // processor to get its own line.
    result.pass_one = test_support::channels::record(handlers.pass_one, stream);
    return result;
}

// Packets as a producer writes them.

/// A packet of the sequence with the fields the function sets.
template <class F>
trace_packet_t packet(std::optional<std::uint32_t> sequence, F&& fill)
{
    // Starts from a packet with nothing set, so a field that `fill` leaves alone stays absent. A
    // sequence of nullopt is treated as sequence 0.
    trace_packet_t p;
    p.trusted_packet_sequence_id = sequence;
    fill(p);
    return p;
}

trace_packet_t clearing(std::uint32_t sequence)
{
    return packet(sequence, [](trace_packet_t& p) { p.incremental_state_cleared = true; });
}

// Makes the sequence invalid until it is cleared. Packets flagged as needing incremental state are
// skipped meanwhile, but render stages are still drawn.
trace_packet_t dropped(std::uint32_t sequence)
{
    return packet(sequence, [](trace_packet_t& p) { p.previous_packet_dropped = true; });
}

/// Interned data that needs the sequence's incremental state unless flags say otherwise.
trace_packet_t interning(std::optional<std::uint32_t> sequence, const interned_data_t& data,
                         std::uint32_t flags = needs_incremental_state)
{
    return packet(sequence, [&](trace_packet_t& p) {
        p.interned_data = data;
        p.sequence_flags = flags;
    });
}

// With the default flags of 0 the packet is taken even on a sequence that was never cleared.
// Passing needs_incremental_state makes it one that an invalid sequence skips.
trace_packet_t defaults(std::uint32_t sequence, std::uint32_t clock, std::uint32_t flags = 0)
{
    return packet(sequence, [&](trace_packet_t& p) {
        p.sequence_flags = flags;
        p.trace_packet_defaults = trace_packet_defaults_t{clock};
    });
}

/// A render stage on the raw monotonic clock (or the given clock; none: the sequence's default).
trace_packet_t stage(std::optional<std::uint32_t> sequence, std::uint64_t time, const gpu_render_stage_event_t& event,
                     std::optional<std::uint32_t> clock = 5)
{
    return packet(sequence, [&](trace_packet_t& p) {
        p.timestamp = time;
        // Clock 5 is the one the tests expect to be accepted; with 6 the processor throws. An
        // absent clock falls back to the sequence's default, which on a fresh or newly cleared
        // sequence is not accepted either.
        p.timestamp_clock_id = clock;
        p.gpu_render_stage_event = event;
    });
}

gpu_render_stage_event_t submission(std::uint32_t id, std::uint64_t context = 0, std::uint64_t queue = 0)
{
    gpu_render_stage_event_t event;
    // Matches the default duration of job() and plain_job(), so both have to be changed together.
    // Context 0 and queue 0 appear in no interned data here, which leads to "Context 0" and
    // "Stream 0".
    event.duration = 10;
    event.context = context;
    event.submission_id = id;
    event.hw_queue_iid = queue;
    return event;
}

// Lines as the recording sinks write them.

std::string view()
{
    return "view_definition view_uid=20220613 task_key=-1 name=\"Vosk Timeline\"";
}

std::string track(std::int64_t parent, std::uint32_t uid, const std::string& name)
{
    // The parent is printed as an unsigned 32-bit number, so the -1 of a track without a parent
    // reads 4294967295.
    return "track_definition view_uid=20220613 task_key=-1 parent=" + std::to_string(static_cast<std::uint32_t>(parent))
           + " track_uid=" + std::to_string(uid) + " name=" + corvane::quoted(name);
}

/// The view and the Device 0, PID <pid> and Context <context> tracks (uids 1 to 3).
lines_t first_context(const std::string& pid = "0", const std::string& context = "0")
{
    return {view(), track(-1, 1, "Device 0"), track(1, 2, "PID " + pid), track(2, 3, "Context " + context)};
}

/// The first context's track of queue 0, not interned.
std::string queue_zero()
{
    // Uid 11 follows from the seven uids set aside after each context for its fixed streams.
    // Context 3 keeps 4 to 10, so its first plain stream gets 11. In the same way context 12 has
    // its first plain stream at 20 and context 13 at 21.
    return track(3, 11, "Stream 0");
}

std::string job(std::uint64_t time, std::uint32_t uid, std::uint32_t track_uid, std::int64_t parent,
                const std::string& name, const std::string& label, std::uint64_t duration = 10)
{
    // The parent job goes into the value field, where -1 reads 4294967295, and not into the
    // dependencies, which stay empty. Job uids count up in the order of output, so an expected job
    // placed earlier or later also needs another uid.
    return "cam_job " + std::to_string(time) + " view_uid=20220613 job_uid=" + std::to_string(uid)
           + " track_uid=" + std::to_string(track_uid) + " duration=" + std::to_string(duration)
           + " colour=0x00000000 value=" + std::to_string(static_cast<std::uint32_t>(parent)) + " task=- name="
           + corvane::quoted(name) + " label=" + corvane::quoted(label) + " dependencies=[]";
}

/// The job of submission n on the first context's queue 0.
std::string plain_job(std::uint64_t time, std::uint32_t uid, std::uint32_t n, std::int64_t parent = -1,
                      std::uint64_t duration = 10)
{
    // The parent is the uid of the previous job of the same submission, or -1 when there is none
    // close enough in time.
    return job(time, uid, 11, parent, "S: " + std::to_string(n), "Submission: " + std::to_string(n), duration);
}

// The time is that of the last stage that arrived, or -1 when there has been none. Interned data
// on a new sequence therefore gives "warning -1" at the start of a script and "warning 2200000000"
// after a stage at 2.2 s.
std::string missing_data(std::int64_t time)
{
    return "warning " + std::to_string(time)
           + " title=\"Vosk Timeline Error\" text=\"Some data was missing from Perfetto traced. Timeline view may be "
             "missing or contain corrupted data.\" category=corruption severity=low";
}

// Expected alone when a script ends without a render stage, even if its other packets were
// accepted. It carries no time, so pass one can only report it as untimed output.
const std::string no_data = "add_warning title=\"Vosk Timeline Error\" category=cam severity=low text=\"No Vosk Timeline "
                            "data was captured, please check if the captured processes support GPU render stage "
                            "events.\"";

// The recorder turns an exception into a line, and nothing follows it. Jobs still held back are
// lost: in the defaults case the first stage has its track defined, but its job never appears.
const std::string missing_timestamp =
    "throw \"missing timestamp: An invalid Perfetto Trace message was received\"";

lines_t concat(std::initializer_list<lines_t> parts)
{
    lines_t all;
    for (const lines_t& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct case_t {
    const char* what;
    std::vector<trace_packet_t> packets;
    lines_t pass_two;
};

// One family applies to the whole list, so cases for another family need a call of their own.
void check_cases(const std::vector<case_t>& cases, ds::perfetto::vosk_gpu_family_t family = 0)
{
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.packets, family).pass_two, c.pass_two);
    }
}

TEST(estate_perfetto_packet_processor, sequences_and_clocks)
{
    // Pid 77 shows whether the interned data was merged: a stage on context 9 gives "PID 77" if it
    // was and "PID 0" if it was skipped.
    const interned_data_t vulkan_context{.graphics_contexts = {{.iid = 9, .pid = 77, .api = 2}}, .gpu_queues = {}};
    // Replaces the default duration of 10; nullopt removes the field, which is not the same input
    // as 0 although both are drawn with a duration of 1.
    auto with_duration = [](std::optional<std::uint64_t> duration) {
        gpu_render_stage_event_t event = submission(1);
        event.duration = duration;
        return event;
    };
    // Jobs leave the queue once a stage more than a second newer arrives. With stages at 1.0, 1.4,
    // 1.8 and 2.2 s, the last is 1.2 s after the first and releases only that one; 1.4 s is just
    // 0.8 s back and waits for the end. The interning(2, {}) that closes the release cases is a
    // marker: sequence 2 is new and so invalid, which forces a warning, and jobs listed before it
    // were released by time while those after it came from finish().
    const std::vector<case_t> cases{
        {"clock 6 on the packet", {clearing(1), stage(1, s, submission(1), 6)}, {missing_timestamp}},
        {"a fresh sequence's default clock", {stage(1, s, submission(1), std::nullopt)}, {missing_timestamp}},
        {"clock 5 on the packet", {stage(1, s, submission(1))},
         concat({first_context(), {queue_zero(), plain_job(s, 1, 1)}})},
        {"clock 5 through the defaults, which hold for their own sequence only",
         {defaults(1, 5), stage(1, s, submission(1), std::nullopt), stage(2, s, submission(2), std::nullopt)},
         concat({first_context(), {queue_zero(), missing_timestamp}})},
        {"clearing restores the default clock", {defaults(1, 5), clearing(1), stage(1, s, submission(1), std::nullopt)},
         {missing_timestamp}},
        {"the packet's clock wins over the default", {defaults(1, 6), stage(1, s, submission(1), 5)},
         concat({first_context(), {queue_zero(), plain_job(s, 1, 1)}})},
        {"a new sequence is invalid until cleared: its interned data is skipped, reported before any time",
         {interning(1, vulkan_context), stage(1, s, submission(1, 9))},
         concat({{missing_data(-1)}, first_context("0", "9"), {queue_zero(), plain_job(s, 1, 1)}})},
        {"interned data without the flag is taken although the sequence is invalid",
         {interning(1, vulkan_context, 0), stage(1, s, submission(1, 9))},
         concat({first_context("77", "9"), {queue_zero(), plain_job(s, 1, 1)}})},
        {"after a dropped packet, one report per run of skipped packets; skipped data is not merged",
         {clearing(1), stage(1, s, submission(1)), dropped(1), interning(1, vulkan_context),
          defaults(1, 5, needs_incremental_state), stage(1, s + 5 * ms, submission(2)), interning(1, vulkan_context),
          stage(1, s + 6 * ms, submission(3, 9))},
         concat({first_context(),
                 {queue_zero(), missing_data(s), missing_data(s + 5 * ms), track(2, 12, "Context 9"),
                  track(12, 20, "Stream 0"), plain_job(s, 1, 1), plain_job(s + 5 * ms, 2, 2),
                  job(s + 6 * ms, 3, 20, -1, "S: 3", "Submission: 3")}})},
        {"cleared and dropped together leave the sequence valid",
         {packet(1,
                 [](trace_packet_t& p) {
                     // Both flags sit in one packet. If the drop counted after the clearing, the
                     // interned data would be skipped, and the case would show a missing-data
                     // warning and PID 0 instead of PID 77.
                     p.incremental_state_cleared = true;
                     p.previous_packet_dropped = true;
                 }),
          interning(1, vulkan_context), stage(1, s, submission(1, 9))},
         concat({first_context("77", "9"), {queue_zero(), plain_job(s, 1, 1)}})},
        {"the clearing flag of sequence_flags clears too",
         {dropped(1), packet(1, [](trace_packet_t& p) { p.sequence_flags = 1; }),
          interning(1, vulkan_context), stage(1, s, submission(1, 9))},
         concat({first_context("77", "9"), {queue_zero(), plain_job(s, 1, 1)}})},
        {"a packet without sequence id is sequence 0, apart from the others",
         {clearing(1), interning(std::nullopt, vulkan_context), interning(1, vulkan_context),
          stage(std::nullopt, s, submission(1, 9))},
         concat({{missing_data(-1)}, first_context("0", "9"), {queue_zero(), plain_job(s, 1, 1)}})},
        {"release after 0.4, 0.8 and 1.2 s: only the stage more than a second old",
         {stage(1, 1 * s, submission(1, 0, 0)), stage(1, 1400 * ms, submission(1, 0, 1)),
          stage(1, 1800 * ms, submission(1, 0, 2)), stage(1, 2200 * ms, submission(1, 0, 3)), interning(2, {})},
         concat({first_context(),
                 {queue_zero(), track(3, 12, "Stream 1"), track(3, 13, "Stream 2"), track(3, 14, "Stream 3"),
                  job(1 * s, 1, 11, -1, "S: 1", "Submission: 1"), missing_data(2200 * ms),
                  job(1400 * ms, 2, 12, 1, "S: 1", "Submission: 1"), job(1800 * ms, 3, 13, 2, "S: 1", "Submission: 1"),
                  job(2200 * ms, 4, 14, 3, "S: 1", "Submission: 1")}})},
        {"a stage exactly one second later releases nothing",
         {stage(1, 1 * s, submission(1)), stage(1, 2 * s, submission(2)), interning(2, {})},
         concat({first_context(), {queue_zero(), missing_data(2 * s), plain_job(1 * s, 1, 1), plain_job(2 * s, 2, 2)}})},
        {"stages out of order within a second are emitted by start; equal starts by arrival",
         {stage(1, 1500 * ms, submission(1)), stage(1, 1200 * ms, submission(2)), stage(1, 1500 * ms, submission(3)),
          stage(1, 1200 * ms, submission(4))},
         concat({first_context(),
                 {queue_zero(), plain_job(1200 * ms, 1, 2), plain_job(1200 * ms, 2, 4), plain_job(1500 * ms, 3, 1),
                  plain_job(1500 * ms, 4, 3)}})},
        {"a duration of 0 or none is 1; one beyond the event's signed range is cut to it",
         {stage(1, s, with_duration(0)), stage(1, s, with_duration(std::nullopt)), stage(1, s, with_duration(7)),
          stage(1, s, with_duration(~std::uint64_t{0}))},
         concat({first_context(),
                 {queue_zero(), plain_job(s, 1, 1, -1, 1), plain_job(s, 2, 1, 1, 1), plain_job(s, 3, 1, 2, 7),
                  plain_job(s, 4, 1, 3, 0x7FFFFFFFFFFFFFFF)}})},
        {"no packets at all", {}, {no_data}},
        {"no render stage", {clearing(1), defaults(1, 5), interning(1, vulkan_context)}, {no_data}},
    };
    check_cases(cases);
}

TEST(estate_perfetto_packet_processor, emits_many_stages_in_start_order_and_equal_starts_in_arrival_order)
{
    // Stages over three seconds, each up to half a second (and some exactly) out of order, many
    // sharing a start; the oracle is a stable sort of the arrivals by start.
    std::mt19937_64 random(3);
    std::vector<trace_packet_t> packets;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> arrivals;
    for (std::uint32_t n = 0; n < 250; ++n) {
        // Arrivals are 12 ms apart, and 250 of them cover 2.988 s, so jobs are released during the
        // run and not only by finish().
        const std::uint64_t base = s + n * 12 * ms;
        // The shift is 0 to 500 ms, so the smallest start is 0.5 s and cannot wrap below zero. It
        // also has to stay under the one-second hold, or a stage could arrive after later ones
        // were already written. Equal starts come from pairs such as n and n + 25, whose bases
        // differ by 300 ms, when the later shift is 300 ms larger.
        const std::uint64_t start = base - (random() % 6) * 100 * ms;
        // Spreads the stages over sequences 1 to 3, so the order is checked across sequences and
        // not just inside one. The number n doubles as submission id, which lets the output be
        // traced back to its arrival.
        packets.push_back(stage(1 + n % 3, start, submission(n)));
        arrivals.emplace_back(start, n);
    }
    // The sort must be stable: ties keep the order in which they were pushed, which is the arrival
    // order the processor has to keep.
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    lines_t jobs;
    for (const std::string& line : run(packets).pass_two) {
        if (line.starts_with("cam_job ")) {
            // Keeps the time and everything from the name on. "cam_job " has 8 characters, so the
            // search from 8 finds the space after the time. Job uid, track and parent are cut out
            // because the oracle works out order only. What remains looks like: cam_job 1000000000
            // name="S: 0" label="Submission: 0" dependencies=[].
            jobs.push_back(line.substr(0, line.find(' ', 8)) + line.substr(line.find(" name=")));
        }
    }
    lines_t expected;
    for (const auto& [start, n] : arrivals) {
        const std::string id = std::to_string(n);
        expected.push_back("cam_job " + std::to_string(start) + " name=\"S: " + id + "\" label=\"Submission: " + id
                           + "\" dependencies=[]");
    }
    EXPECT_EQ(jobs, expected);
}

// Without stage or report the bounds are "-", while a report before any time gives "-..-". Stages
// count by their start: those at 2 s and 1 s give 1000000000..2000000000, and the duration of 10
// is not added to the end. Pass one throws on a stage without time just as pass two does, so no
// end line is written.
TEST(estate_perfetto_packet_processor, pass_one_widens_by_job_starts_and_marks_untimed_output)
{
    const struct {
        const char* what;
        std::vector<trace_packet_t> packets;
        lines_t pass_one;
    } cases[] = {
        {"no render stage", {clearing(1), defaults(1, 5)}, {"end bounds=- untimed_output=1"}},
        {"missing data before any time", {interning(1, {})}, {"end bounds=-..- untimed_output=1"}},
        // The missing-data report widens by the last time; the stages by their starts only.
        {"stages and missing data", {stage(1, 2 * s, submission(1)), interning(2, {}), stage(1, s, submission(2))},
         {"end bounds=4:1000000000..4:2000000000 untimed_output=1"}},
        {"a render stage without time", {stage(1, s, submission(1), 6)}, {missing_timestamp}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // run() also compares both passes, so these scripts have to satisfy the parity check
        // besides giving the expected line.
        EXPECT_EQ(run(c.packets).pass_one, c.pass_one);
    }
}

TEST(estate_perfetto_packet_processor, render_stages)
{
    // Contexts 100 and 101 share pid 10 but differ in api, and 102 belongs to another process. The
    // queues vary in how their kind is found: by the whole name, in capitals or small letters, or
    // by the category, which wins over the name for queue 3. Queue 0 is left out on purpose of the
    // cases that expect "Stream 0".
    const interned_data_t interned{
        .graphics_contexts = {{.iid = 100, .pid = 10, .api = 2}, {.iid = 101, .pid = 10, .api = 1},
                              {.iid = 102, .pid = 20, .api = 3}},
        .gpu_queues = {{.iid = 1, .name = "FRAGMENT", .description = {}, .category = {}},
                               {.iid = 2, .name = "fragment shader", .description = {}, .category = {}},
                               {.iid = 3, .name = "vertex", .description = {}, .category = 2},
                               {.iid = 4, .name = "compute", .description = {}, .category = {}},
                               {.iid = 5, .name = "compute", .description = {}, .category = {}},
                               {.iid = 6, .name = "vertex", .description = {}, .category = {}}},
    };
    const auto packets = [&](std::vector<trace_packet_t> stages) {
        // The clearing has to come before the interned data, which needs incremental state and
        // would be skipped on a new sequence. Both are on sequence 1, so stages must use sequence
        // 1 to see the names.
        stages.insert(stages.begin(), {clearing(1), interning(1, interned)});
        return stages;
    };
    const auto vulkan = [](std::uint32_t id, std::optional<std::uint64_t> render_pass) {
        gpu_render_stage_event_t event = submission(id, 100, 0);
        // Render passes are numbered in order of first use, leaving out the top byte of the
        // handle. 0x10 and 0x0100000000000010 both become number 0 with the value 16, the stage
        // without a pass takes number 1 unseen, and 0x20 gets number 2 with the value 32.
        event.render_pass_handle = render_pass;
        return event;
    };
    gpu_render_stage_event_t open_gl = submission(1, 101, 0);
    // The api of the context decides how a handle is read. Here the render target 5 becomes "FBO:
    // 5", while on the OpenCL context below the target 0x10000 is printed as a device id and the
    // command buffer 7 as the command queue.
    open_gl.render_target_handle = 5;
    gpu_render_stage_event_t open_cl = submission(2, 102, 0);
    open_cl.render_target_handle = 0x10000;
    open_cl.command_buffer_handle = 7;
    // Context 555 is not in the table, so its api is unknown. The handles are set to show that
    // they are then left out of both the name and the label.
    gpu_render_stage_event_t not_interned = submission(1, 555, 0);
    not_interned.render_target_handle = 5;
    not_interned.render_pass_handle = 6;
    gpu_render_stage_event_t no_gpu = submission(1, 100, 0);
    // A negative gpu id is not refused: it is printed as an unsigned 64-bit number in hexadecimal,
    // sixteen times f.
    no_gpu.gpu_id = -1;

    const lines_t vulkan_context = first_context("10", "100");
    // A stream definition is written for each new queue and not for each new track. Queues 4 and 5
    // both map to the Compute stream with uid 4, so the same line is expected twice, whereas
    // context 101 gets a Compute stream of its own at 11 + 1 = 12. Jobs of one submission are
    // chained only while they are close: 0.1 s apart they name their predecessor, but the one 4 s
    // later starts again with -1.
    const std::vector<case_t> cases{
        {"FRAGMENT is kind 3", packets({stage(1, s, submission(1, 100, 1))}),
         concat({vulkan_context, {track(3, 7, "Fragment stream"), job(s, 1, 7, -1, "S: 1", "Submission: 1")}})},
        {"a name that only begins with a kind is kind 0", packets({stage(1, s, submission(1, 100, 2))}),
         concat({vulkan_context,
                 {track(3, 11, "Stream 2 (fragment shader)"), job(s, 1, 11, -1, "S: 1", "Submission: 1")}})},
        {"category COMPUTE with the name vertex is kind 1", packets({stage(1, s, submission(1, 100, 3))}),
         concat({vulkan_context, {track(3, 4, "Compute stream"), job(s, 1, 4, -1, "S: 1", "Submission: 1")}})},
        {"a context that is not interned: pid 0, submission parts only", packets({stage(1, s, not_interned)}),
         concat({first_context("0", "555"), {queue_zero(), plain_job(s, 1, 1)}})},
        {"render passes 0x10 and 0x0100000000000010 share a number; a stage without one takes key 0",
         packets({stage(1, s, vulkan(1, 0x10)), stage(1, s, vulkan(2, 0x0100000000000010ull)),
                  stage(1, s, vulkan(3, std::nullopt)), stage(1, s, vulkan(4, 0x20))}),
         concat({vulkan_context,
                 {queue_zero(), job(s, 1, 11, -1, "S: 1 RP: 0", "Submission: 1\nRender Pass 0: 16"),
                  job(s, 2, 11, -1, "S: 2 RP: 0", "Submission: 2\nRender Pass 0: 16"),
                  job(s, 3, 11, -1, "S: 3", "Submission: 3"),
                  job(s, 4, 11, -1, "S: 4 RP: 2", "Submission: 4\nRender Pass 2: 32")}})},
        {"OpenGL frame buffers and OpenCL handles, two processes", packets({stage(1, s, open_gl), stage(1, s, open_cl)}),
         concat({first_context("10", "101"),
                 {queue_zero(), track(1, 12, "PID 20"), track(12, 13, "Context 102"), track(13, 21, "Stream 0"),
                  job(s, 1, 11, -1, "S: 1 FBO: 5", "Submission: 1\nFBO: 5"),
                  job(s, 2, 21, -1, "S: 2", "Submission: 2\nCL Device ID: 0x00010000\nCL Command Queue: 7")}})},
        {"three stages of a submission 0.1 s apart, and one three seconds later",
         packets({stage(1, s, submission(1)), stage(1, s + 100 * ms, submission(1)),
                  stage(1, s + 200 * ms, submission(1)), stage(1, 4 * s + 200 * ms, submission(1))}),
         concat({first_context(),
                 {queue_zero(), plain_job(s, 1, 1), plain_job(s + 100 * ms, 2, 1, 1), plain_job(s + 200 * ms, 3, 1, 2),
                  plain_job(4 * s + 200 * ms, 4, 1)}})},
        {"two compute queues share the Compute stream, defined twice; another context has its own",
         packets({stage(1, s, submission(1, 100, 4)), stage(1, s, submission(2, 100, 5)),
                  stage(1, s, submission(3, 101, 4))}),
         concat({vulkan_context,
                 {track(3, 4, "Compute stream"), track(3, 4, "Compute stream"), track(2, 11, "Context 101"),
                  track(11, 12, "Compute stream"), job(s, 1, 4, -1, "S: 1", "Submission: 1"),
                  job(s, 2, 4, -1, "S: 2", "Submission: 2"), job(s, 3, 12, -1, "S: 3", "Submission: 3")}})},
        {"a gpu id of -1", packets({stage(1, s, no_gpu)}),
         {view(), track(-1, 1, "Device 0xffffffffffffffff"), track(1, 2, "PID 10"), track(2, 3, "Context 100"),
          queue_zero(), plain_job(s, 1, 1)}},
        {"family 0: a vertex stage on the Geometry stream", packets({stage(1, s, submission(1, 100, 6))}),
         concat({vulkan_context, {track(3, 5, "Geometry stream"), job(s, 1, 5, -1, "S: 1", "Submission: 1")}})},
    };
    check_cases(cases);

    // The same queues land on other tracks for this family: the vertex queue moves from uid 5 to 9
    // and the fragment queue from 7 to 10. They still fall in the range kept for context 3, so the
    // later uids do not shift.
    check_cases({{"family 6: vertex and fragment stages on the phase streams",
                  packets({stage(1, s, submission(1, 100, 6)), stage(1, s, submission(2, 100, 1))}),
                  concat({vulkan_context,
                          {track(3, 9, "Geometry and binning phase stream"), track(3, 10, "Main phase stream"),
                           job(s, 1, 9, -1, "S: 1", "Submission: 1"), job(s, 2, 10, -1, "S: 2", "Submission: 2")}})}},
                6);
}

}
}
