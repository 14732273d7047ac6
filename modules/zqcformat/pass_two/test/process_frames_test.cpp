/*
 * Drives process_frames over small captures written to a scratch directory and compares a plain
 * text log with the expected one. Frames and channel pieces are appended to one data file in
 * memory. Building the replay state then writes that file and registers the frame index and the
 * channels as sources. Events travel from the replay through the event queue to a consumer that
 * turns them into log lines. Channel handlers and end-of-replay callbacks write to the same log,
 * so its order shows when pieces were read, when the queue was flushed and when channels finished.
 * Everything a test replays has to be added before the state is built.
 */
#include "zqcformat/pass_two/process_frames.hpp"

#include "captures/captured_xml.hpp"
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/xml/events_xml.hpp"
#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "test_support/channels/scripted_channel.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/events/vm_event_queue.hpp"
#include "zqcformat/pass_two/external_channel_states.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using log_t = std::vector<std::string>;

// A task without a valid pid is shown with a dash, so that it differs from a pid of 0: a block
// counter reading for thread 42 comes out as "-/42", while a proc record names both, as in
// "100/101".
std::string task_text(const task_id_t& task)
{
    return (task.pid_valid ? std::to_string(task.pid) : std::string("-")) + "/" + std::to_string(task.tid);
}

/// Writes every event it is handed into the log, as its time and what it says, and counts those
/// handed on without being queued (a flush counts what it hands on only at its end).
struct recording_consumer_t {
    // Refers to the fixture's log, which the channel handlers also write to; the log must outlive
    // this consumer.
    log_t& log;
    std::uint64_t handed_on_at_once = 0;

    // The overloads are chosen by event type at compile time. Each builds one line of text and
    // leaves the time prefix and the counting to write.
    template <class Visit>
    void handle(const Visit& visit, idle_event_t& event)
    {
        write(visit, "idle " + std::to_string(event.core) + (event.state ? " on" : " off"));
    }
    template <class Visit>
    void handle(const Visit& visit, counter_event_t<task_id_t>& event)
    {
        // 999 stands for a reading without a core, as with system-wide and per-thread readings.
        // The task is appended only when there is one, so the expected text tells the three kinds
        // of reading apart.
        write(visit, "counter core " + std::to_string(event.core.value_or(999)) + " key " +
                         std::to_string(std::get<capture_counter_key_t>(event.counter).value) + " value " +
                         std::to_string(event.value) + (event.task ? " task " + task_text(*event.task) : ""));
    }
    template <class Visit>
    void handle(const Visit& visit, thread_linux_maps_event_t<task_id_t>& event)
    {
        write(visit, "maps " + task_text(event.task) + " " + event.maps);
    }
    template <class Visit>
    void handle(const Visit& visit, thread_properties_event_t<task_id_t>& event)
    {
        // The parent and the maps are logged as mere flags, and only when present, which keeps the
        // lines for plain comm records short.
        write(visit, "properties " + task_text(event.task) + " name '" + event.name + "' exe '" + event.executable_path +
                         "'" + (event.parent ? " with parent" : "") + (event.maps.empty() ? "" : " with maps"));
    }
    template <class Visit>
    void handle(const Visit& visit, annotation_bookmark_event_t<task_id_t>& event)
    {
        write(visit, "bookmark " + event.text);
    }
    // Catches the event types without an overload of their own; the more specialised templates
    // above win for the types they name. An unexpected event thus shows up as "other" and breaks
    // the log comparison instead of vanishing.
    template <class Visit, class Other>
    void handle(const Visit& visit, Other&)
    {
        write(visit, "other");
    }

    /// Where the stretches of each run handed on whole begin, as the replay says.
    std::vector<std::vector<std::size_t>> stretch_starts {};

    // Takes a run of counter readings handed on as a whole. It replays the run element by element
    // through the single-event overload, so the log reads the same whether a reading came in a run
    // or through the queue. Only stretch_starts and the count reveal the difference.
    template <class Queue>
    void handle_run(Queue* queue, counter_run_t& run)
    {
        stretch_starts.emplace_back(run.stretch_starts.begin(), run.stretch_starts.end());
        for (timed_counter_event_t& element : run) {
            // Each element gets a visit with its own timestamp, since one run may span several
            // times. The queue pointer is passed along because write asks it for its queued count.
            handle(typename Queue::visit_t{element.timestamp, queue}, element.event);
        }
    }

    template <class Visit>
    void write(const Visit& visit, const std::string& text)
    {
        // An event coming out of a flush still sees a count above zero, because the count drops
        // only once the flush ends. A count of zero here therefore means that the event never
        // entered the queue.
        if (visit.queue->queued_count() == 0) {
            ++handed_on_at_once;
        }
        log.push_back("@" + std::to_string(visit.timestamp) + " " + text);
    }
};

using recording_queue_t = vm_event_queue_t<event_variant_t, recording_consumer_t, 1'000'000, 1'000'000>;

/// A channel handler that logs its pieces and may push events of its own for each.
class recording_processor_t final : public external_protocol_processor_t {
public:
    // Without a callback the handler only logs. The callback lets a test push events or cancel the
    // replay from inside a piece.
    recording_processor_t(log_t& log, std::string name, std::function<void()> on_consume = {})
        : log_(log), name_(std::move(name)), on_consume_(std::move(on_consume))
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override
    {
        // Logged before the callback runs, so whatever the callback causes comes after this line.
        // The text is built with an explicit length because a piece is a stretch of bytes without
        // a terminator.
        log_.push_back(name_ + " consumes " + std::string(reinterpret_cast<const char*>(bytes), length));
        if (on_consume_) {
            on_consume_();
        }
    }
    void finish() override { log_.push_back(name_ + " finished"); }

private:
    log_t& log_;
    std::string name_;
    std::function<void()> on_consume_;
};

struct progress_report_t {
    capture::zqcformat_progress_step_t step;
    std::uint64_t done;
    std::uint64_t total;
};

// Keeps the reports in the order they arrive, so that tests can check their spacing as well as the
// last one.
struct recording_progress_t final : progress_monitor_t<capture::zqcformat_progress_step_t> {
    void update_step(capture::zqcformat_progress_step_t step, std::uint64_t done, std::uint64_t total) override
    {
        reports.push_back({step, done, total});
    }
    // Reports without a step are dropped; the tests look at the ones that name their step.
    void update(std::uint64_t, std::uint64_t) override {}
    std::vector<progress_report_t> reports;
};

// The protocol version is the one property that varies between tests; the counters and events stay
// empty. The version decides how comm records are read.
capture::detail::capture_xml_properties_t perf_properties(std::int32_t protocol_version)
{
    corvane::xml::captured_xml_t captured;
    captured.protocol_type = capture_protocol_type_t::perf;
    captured.protocol_version = protocol_version;
    corvane::xml::counters_xml_t counters;
    const corvane::xml::events_xml_t events;
    return capture::detail::capture_xml_properties_t(captured, counters, events);
}

/// One data file of frames and text pieces, and the replay of machine 0 over it into a log.
class replay_fixture_t {
public:
    // The version only matters to the test of old comm records, which passes its own. With the
    // offset set below, a record stamped 1500 by the daemon lands at capture time 500, and one
    // stamped 500 falls before the start.
    explicit replay_fixture_t(std::int32_t protocol_version = 920)
        : properties_(perf_properties(protocol_version)), capture_(scratch_.path()), data_files_(scratch_.path())
    {
        // Capture time 0 lies 1000 ns after the daemon's clock start.
        mapper_.earliest_monotonic_delta = 1000;
    }

    /// Adds a frame to the data file, replayed as a whole frame at the given time.
    void frame(const test::frame_t& frame, std::int64_t time)
    {
        file_.frame(frame);
        // The builder records a position for each frame it appends, so the last one belongs to the
        // frame just added.
        const test::frame_position_t position = file_.positions().back();
        state::frame_index_entry_t entry;
        // The leading 0 is the number of the data file, matching the one written in state().
        entry.frame_address = {0, position.offset, position.length};
        entry.timestamp = static_cast<state::delta_timestamp_t>(time);
        // The entry covers the whole frame: its length is the frame's own, and the offset into the
        // frame stays at its default.
        entry.length = position.length;
        entries_.push_back(entry);
    }

    /// Adds an entry of the frame index as pass one makes it.
    void entry(const test::frame_t& frame, state::frame_index_entry_t entry)
    {
        // Only the address is filled in here. The caller's time, offset, length, core and perf
        // flag stay as given, which lets a test describe a part of a frame or claim something the
        // frame does not bear out.
        file_.frame(frame);
        const test::frame_position_t position = file_.positions().back();
        entry.frame_address = {0, position.offset, position.length};
        entries_.push_back(entry);
    }

    /// Adds a piece of channel text to the data file; the piece is replayed at the given time.
    channel_piece_t piece(const std::string& text, std::int64_t time)
    {
        // Taken before the text is appended, so it is the position where the piece begins. Frames
        // and pieces can be added in any mixture, as each one remembers its own place in the file.
        const auto offset = static_cast<std::uint64_t>(file_.bytes().size());
        file_.raw(text);
        return {0, offset, text.size(), static_cast<state::delta_timestamp_t>(time)};
    }

    std::shared_ptr<recording_processor_t> processor(const std::string& name, std::function<void()> on_consume = {})
    {
        // The handler holds a reference to the fixture's log, so it must not be used after the
        // fixture is gone.
        return std::make_shared<recording_processor_t>(log, name, std::move(on_consume));
    }

    /// Writes the data file and builds the state with the frame index first, then the channels.
    vm_pass_two_state_t& state(std::vector<channel_source_t> channels = {})
    {
        // The bytes gathered so far go to disk here; a frame or piece added afterwards would be
        // missing from the file that the replay reads.
        capture_.write_data_file(0, file_);
        state_ = std::make_unique<vm_pass_two_state_t>(progress, cancelled, data_files_, properties_, attributes_,
                                                       aux_ranges, mapper_, adapter_, warnings_);
        // The frame index becomes the first source and the channels follow in the given order.
        // That order decides which source goes first when two have pieces at the same time.
        add_frame_sources(*state_, entries_, std::move(channels));
        // This line in the log proves that the replay reached its end steps; a cancelled or failed
        // replay lacks it.
        state_->end_of_stream = [this] { log.push_back("end of stream"); };
        return *state_;
    }

    // Lets a handler's callback push events straight into the queue that the replay flushes.
    pass_two_event_queue_t& queue() { return adapter_; }
    const recording_consumer_t& consumer() const { return consumer_; }

    // Declared ahead of the consumer, which binds a reference to it on construction.
    log_t log;
    recording_progress_t progress;
    cancellation_predicate_t cancelled;
    state::perf_aux_tracker_t::per_cpu_t<state::aux_range_entry_t> aux_ranges;

private:
    capture::detail::capture_xml_properties_t properties_;
    // Must stay ahead of the capture writer and the data file set, because members are initialised
    // in declaration order and both are built from this directory's path.
    test::scratch_directory_t scratch_;
    test::capture_writer_t capture_;
    test::data_file_builder_t file_;
    std::vector<state::frame_index_entry_t> entries_;
    capture::data_mapping_set_t data_files_;
    ds::perf::perf_attr_table_t attributes_;
    state::timestamp_mapper_t mapper_;
    // The consumer, the queue and the adapter are each built over the one before, so their order
    // of declaration has to stay as it is.
    recording_consumer_t consumer_{log};
    recording_queue_t queue_{consumer_};
    pass_two_event_queue_adapter_t<recording_queue_t> adapter_{queue_};
    db::capture_warnings_t warnings_;
    // Being the last member, the state is destroyed first, while the queue, the warnings and the
    // other members it was built with still exist.
    std::unique_ptr<vm_pass_two_state_t> state_;
};

// Describes perf records of one core at one time. The address is left for the fixture's entry() to
// fill in.
state::frame_index_entry_t perf_records_entry(std::int64_t time, std::int32_t cpu)
{
    state::frame_index_entry_t entry;
    entry.timestamp = static_cast<state::delta_timestamp_t>(time);
    entry.device_no = cpu;
    entry.is_perf_records = true;
    return entry;
}

TEST(process_frames, turns_proc_records_into_events_at_their_capture_times)
{
    replay_fixture_t replay;
    test::proc_frame_builder_t names;
    names.comm(100, 100, "/usr/bin/app", "app").comm(100, 101, "", "worker").memmap(100, 100, "maps of 100");
    replay.frame(names.frame(), -1);
    // The records' own times and the replay time of their frame are separate things: this frame is
    // replayed at 500 but carries events for 2000 and 4000, which wait in the queue until the
    // replay gets there or ends.
    test::proc_frame_builder_t cpus;
    // 500 lies before the capture start at 1000.
    cpus.online(1500, 2).offline(500, 3).counter(3000, {{0, 5, 7}, {1, 6, 8}}).counter(4000, {}).online(5000, 1);
    replay.frame(cpus.frame(), 500);

    EXPECT_TRUE(process_frames(replay.state()));
    // Daemon times lose 1000: 1500 becomes 500 and 3000 becomes 2000. The offline record at 500
    // would land at -500 and is logged at -1 instead, behind the frame replayed at -1, since
    // events of equal time keep the order they were pushed in. The counter record at 4000 has no
    // values and leaves no line.
    const log_t expected = {
        "@-1 properties 100/100 name 'app' exe '/usr/bin/app'",
        "@-1 properties 100/101 name 'worker' exe ''",
        "@-1 maps 100/100 maps of 100",
        "@-1 idle 3 off",
        "@500 idle 2 on",
        "@2000 counter core 0 key 5 value 7",
        "@2000 counter core 1 key 6 value 8",
        "@4000 idle 1 on",
        "end of stream",
    };
    EXPECT_EQ(replay.log, expected);
}

TEST(process_frames, reads_comm_records_of_old_daemons_by_the_protocol_version)
{
    struct case_t {
        std::int32_t protocol_version;
        std::string expected;
    };
    // The same record, one path and one empty string, is read in two ways: under version 815 the
    // path is taken as the thread's name, under 830 as its executable.
    const std::vector<case_t> cases = {
        {815, "@-1 properties 7/8 name '/system/bin/daemon' exe ''"},
        {830, "@-1 properties 7/8 name '' exe '/system/bin/daemon'"},
    };
    for (const case_t& c : cases) {
        replay_fixture_t replay(c.protocol_version);
        replay.frame(test::proc_frame_builder_t().comm(7, 8, "/system/bin/daemon", "").frame(), -1);
        EXPECT_TRUE(process_frames(replay.state()));
        EXPECT_EQ(replay.log, (log_t{c.expected, "end of stream"})) << c.protocol_version;
    }
}

TEST(process_frames, checks_again_what_pass_one_took_in)
{
    // These records feed no event to the queue, so a replay that accepts them logs nothing but its
    // end.
    replay_fixture_t accepted;
    accepted.frame(test::proc_frame_builder_t()
                       .keys({{11, 1}})
                       .tracepoint_format("format")
                       .kallsyms("ffff800008000000 T _text\n")
                       .ftrace_header_page("page")
                       .ftrace_header_event("event")
                       .metric_event_key(9, 0x11, 5, 2)
                       .frame(),
                   -1);
    EXPECT_TRUE(process_frames(accepted.state()));
    EXPECT_EQ(accepted.log, (log_t{"end of stream"}));

    // Type 2 passed above; type 3 is refused with an assertion failure rather than a codec error,
    // and the message is compared to pin down which check fired.
    replay_fixture_t bad_type;
    // The fields in their order on the wire: metric key, event code, event key, type.
    bad_type.frame(test::proc_frame_builder_t().metric_event_key(3, 2, 1, 3).frame(), -1);
    try {
        process_frames(bad_type.state());
        // Reached only if nothing was thrown. Without this line a replay that accepts the record
        // would let the test pass.
        ADD_FAILURE() << "a metric event key of type 3 was accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_EQ(std::string(e.what()), "Unexpected proc_metric_event_key_record_t::type_t");
    }

    // An unknown record tag is a codec error, in contrast to the unknown type above.
    replay_fixture_t bad_tag;
    bad_tag.frame(test::proc_frame_builder_t().tag(14).frame(), -1);
    try {
        process_frames(bad_tag.state());
        ADD_FAILURE() << "tag 14 was accepted";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::invalid_record_tag);
    }

    // Legacy keys refer to an attribute, and none has been given to the state's table, so the
    // replay cannot resolve them.
    replay_fixture_t no_attribute;
    no_attribute.frame(test::proc_frame_builder_t().legacy_keys({4}, {1, 2}).frame(), -1);
    try {
        process_frames(no_attribute.state());
        ADD_FAILURE() << "legacy keys without an attribute were accepted";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::missing_legacy_keys_attr);
    }
}

TEST(process_frames, takes_the_earliest_source_first_and_the_earlier_one_on_a_tie)
{
    // At time 0 three sources are ready: the frame index, A and B, and they go in that order. Then
    // the smallest next time wins: A at 5, the second frame at 10, B at 20. A is finished right
    // after its piece at 5, while the other sources still have work.
    replay_fixture_t replay;
    replay.frame(test::proc_frame_builder_t().online(1000, 1).frame(), 0);
    replay.frame(test::proc_frame_builder_t().online(1010, 2).frame(), 10);
    channel_source_t first{replay.processor("A"), {}, 0, std::nullopt};
    const std::vector<channel_piece_t> a = {replay.piece("a0", 0), replay.piece("a5", 5)};
    first.pieces = a;
    channel_source_t second{replay.processor("B"), {}, 0, std::nullopt};
    const std::vector<channel_piece_t> b = {replay.piece("b0", 0), replay.piece("b20", 20)};
    second.pieces = b;
    channel_source_t empty{replay.processor("C"), {}, 0, std::nullopt};

    vm_pass_two_state_t& state = replay.state({first, second});
    // A source without a next piece is dropped untouched wherever it stands.
    state.sources.insert(state.sources.begin(), empty);
    // Each index entry and each piece counts once: two frames, two pieces of A and two of B.
    EXPECT_EQ(state.total, 6U);
    EXPECT_TRUE(process_frames(state));

    const log_t expected = {
        // Each piece is followed by a flush up to its time, the queue being sorted.
        "@0 idle 1 on",  "A consumes a0",   "B consumes b0", "A consumes a5", "A finished",
        "@10 idle 2 on", "B consumes b20", "B finished",    "end of stream",
    };
    EXPECT_EQ(replay.log, expected);
    ASSERT_FALSE(replay.progress.reports.empty());
    // With six pieces, every step moves the percentage on (16, 33, 50 and so forth), so none of
    // the reports is held back.
    EXPECT_EQ(replay.progress.reports.size(), 6U);
    EXPECT_EQ(replay.progress.reports.back().step, capture::zqcformat_progress_step_t::pass_two);
    EXPECT_EQ(replay.progress.reports.back().done, 6U);
    EXPECT_EQ(replay.progress.reports.back().total, 6U);
}

TEST(process_frames, reports_each_new_percentage_and_every_256_pieces_and_the_last_piece)
{
    struct case_t {
        const char* name;
        std::uint64_t pieces;
    };
    const case_t cases[] = {
        {"fewer pieces than percent steps: every piece", 7},
        {"exactly one piece a percent", 100},
        {"several pieces a percent", 1'234},
        {"more than 256 pieces a percent", 27'000},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        replay_fixture_t replay;
        std::vector<channel_piece_t> pieces;
        for (std::uint64_t i = 0; i < c.pieces; ++i) {
            pieces.push_back(replay.piece("p", static_cast<std::int64_t>(i)));
        }
        // A source without a handler still has its pieces counted, so progress can be tested with
        // no events or handlers involved.
        vm_pass_two_state_t& state = replay.state({channel_source_t{nullptr, pieces, 0, std::nullopt}});
        ASSERT_TRUE(process_frames(state));

        // What a monitor forwards: each first piece of a whole percentage, and no gap between
        // reports longer than 256 pieces, ending at the last piece.
        const auto percent = [&c](std::uint64_t done) { return done * 100 / c.pieces; };
        // The percentage is rounded down: with 1234 pieces, piece 12 gives 0 and piece 13 gives 1,
        // so 13 is a first piece. Piece 1 is listed separately because its percentage may be 0,
        // the same as for no pieces at all.
        std::vector<std::uint64_t> expected_new;
        for (std::uint64_t done = 1; done <= c.pieces; ++done) {
            if (done == 1 || percent(done) != percent(done - 1)) {
                expected_new.push_back(done);
            }
        }
        std::vector<std::uint64_t> reported_new;
        std::uint64_t last = 0;
        for (const progress_report_t& report : replay.progress.reports) {
            EXPECT_EQ(report.step, capture::zqcformat_progress_step_t::pass_two);
            EXPECT_EQ(report.total, c.pieces);
            EXPECT_GT(report.done, last);
            EXPECT_LE(report.done - last, 256u);
            // Separates reports that open a new percentage from those made only because 256 pieces
            // have passed. With 27000 pieces a percentage lasts 270, so reports of both kinds
            // occur.
            if (last == 0 || percent(report.done) != percent(last)) {
                reported_new.push_back(report.done);
            }
            last = report.done;
        }
        EXPECT_EQ(reported_new, expected_new);
        EXPECT_EQ(last, c.pieces);
        // Far fewer reports than pieces where pieces are many.
        EXPECT_LE(replay.progress.reports.size(), std::min<std::uint64_t>(c.pieces, 101 + c.pieces / 256));
    }
}

TEST(process_frames, keeps_an_unsorted_queue_until_the_end)
{
    replay_fixture_t replay;
    // The handler pushes its events out of order into one bucket: nothing can be flushed early.
    auto out_of_order = replay.processor("A", [&replay] {
        // Pushing 300 before 200 is what breaks the order; the handler does so for both pieces,
        // which is why each event is expected twice.
        replay.queue().push(300, idle_event_t{1, true});
        replay.queue().push(200, idle_event_t{2, true});
    });
    const std::vector<channel_piece_t> pieces = {replay.piece("x", 100), replay.piece("y", 400)};
    // The frame lands between the two pieces, at 250. Its own event is in order, but it shares the
    // queue with the unsorted ones and has to wait with them.
    replay.frame(test::proc_frame_builder_t().online(1250, 3).frame(), 250);
    vm_pass_two_state_t& state = replay.state({channel_source_t{out_of_order, pieces, 0, std::nullopt}});
    EXPECT_TRUE(process_frames(state));

    // Both pieces are consumed and the channel is finished before the first event appears. The
    // flush at the end then sorts everything, so the frame's event at 250 comes between the
    // handler's pairs at 200 and 300.
    const log_t expected = {
        "A consumes x",   "A consumes y",   "A finished",     "@200 idle 2 on", "@200 idle 2 on",
        "@250 idle 3 on", "@300 idle 1 on", "@300 idle 1 on", "end of stream",
    };
    EXPECT_EQ(replay.log, expected);
}

TEST(process_frames, hands_on_the_spans_an_unsorted_queue_has_passed_while_only_the_frame_index_is_left)
{
    struct case_t {
        std::string name;
        /// A channel with a handler, replayed after the frames, that pushes nothing.
        bool channel_after_the_frames;
        /// Handed on when the third frame fails, and what stays queued.
        log_t handed_on;
        // Counts the event of the third frame too, which is pushed before that frame fails.
        std::uint64_t queued;
    };
    const std::vector<case_t> cases = {
        {"frames only: the first span goes out sorted once the replay is past it", false,
         {"@1200000 idle 2 on", "@1800000 idle 1 on"}, 2},
        {"a channel handler to come may push below its times: nothing goes out", true, {}, 4},
    };
    for (const case_t& c : cases) {
        replay_fixture_t replay;
        // Capture time t is mapped time t - 1000; the first frame's times fall, so its span of
        // the queue is flagged unsorted.
        replay.frame(test::proc_frame_builder_t().online(1'801'000, 1).online(1'201'000, 2).frame(), 1'000'000);
        replay.frame(test::proc_frame_builder_t().online(2'501'000, 3).frame(), 2'000'000);
        // The bad tag stops the replay before its closing flush, which would otherwise empty the
        // queue and make both cases look alike. What was handed on up to this point is therefore
        // what went out early.
        replay.frame(test::proc_frame_builder_t().online(3'501'000, 4).tag(14).frame(), 3'000'000);
        // The piece is in the file in both cases, but only the second case has a channel that will
        // read it.
        const std::vector<channel_piece_t> pieces = {replay.piece("x", 9'000'000)};
        std::vector<channel_source_t> channels;
        if (c.channel_after_the_frames) {
            channels.push_back(channel_source_t{replay.processor("A"), pieces, 0, std::nullopt});
        }
        try {
            process_frames(replay.state(std::move(channels)));
            ADD_FAILURE() << c.name << ": tag 14 was accepted";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), codec_error_t::invalid_record_tag) << c.name;
        }
        // With frames only, the events at 1200000 and 1800000 are out, in order, while 2500000 and
        // 3500000 remain queued. With a handler still to come, all four remain.
        EXPECT_EQ(replay.log, c.handed_on) << c.name;
        EXPECT_EQ(replay.queue().queued_count(), c.queued) << c.name;
    }
}

TEST(process_frames, stops_after_the_first_piece_once_cancelled)
{
    replay_fixture_t replay;
    auto out_of_order = replay.processor("A", [&replay] {
        replay.queue().push(30, idle_event_t{1, true});
        replay.queue().push(20, idle_event_t{2, true});
        // Cancelling from inside the handler sets the flag while the first piece is being
        // replayed. That piece is completed, and the second one, at 40, is never read.
        replay.cancelled.cancel();
    });
    const std::vector<channel_piece_t> pieces = {replay.piece("x", 10), replay.piece("y", 40)};
    vm_pass_two_state_t& state = replay.state({channel_source_t{out_of_order, pieces, 0, std::nullopt}});
    EXPECT_FALSE(process_frames(state));
    // Neither the queued events nor the end steps are reached.
    EXPECT_EQ(replay.log, (log_t{"A consumes x"}));
    EXPECT_EQ(state.queue.queued_count(), 2U);
}

TEST(process_frames, flushes_the_gpu_timeline_after_the_last_gpu_channel_of_its_machine)
{
    replay_fixture_t replay;
    const std::vector<channel_piece_t> first = {replay.piece("g1", 0)};
    const std::vector<channel_piece_t> second = {replay.piece("g2", 5), replay.piece("g3", 30)};
    const std::vector<channel_piece_t> other = {replay.piece("o", 10)};
    // The last field is 0 for both GPU channels and empty for the third one. G1 ends at time 0,
    // yet the timeline must wait for G2, whose last piece is at 30.
    vm_pass_two_state_t& state = replay.state({
        channel_source_t{replay.processor("G1"), first, 0, 0},
        channel_source_t{replay.processor("G2"), second, 0, 0},
        // A channel without a handler is passed over.
        channel_source_t{nullptr, other, 0, std::nullopt},
    });
    // Set after the state is built and before the replay, which calls it once, between the end of
    // the last GPU channel and the end of the stream.
    state.flush_gpu_timeline = [&replay] { replay.log.push_back("gpu timeline flushed"); };
    EXPECT_TRUE(process_frames(state));
    const log_t expected = {"G1 consumes g1", "G1 finished", "G2 consumes g2", "G2 consumes g3",
                            "G2 finished",    "gpu timeline flushed", "end of stream"};
    EXPECT_EQ(replay.log, expected);
}

TEST(process_frames, feeds_each_channel_of_the_sorted_index_in_its_order_and_finishes_it_after_its_last_piece)
{
    using state::external_channel_t;
    using state::external_protocol_t;
    replay_fixture_t replay;
    // Capture time t is daemon time 1000 + t.
    const external_channel_t annotate{external_protocol_t::annotate_v1, 0, 0, 1, 1, false};
    const external_channel_t unknown{external_protocol_t::unknown, 0, 0, 2, 2, false};
    const external_channel_t gpu_a{external_protocol_t::vosk_graphics_v1, 0, 0, 3, 3, false};
    const external_channel_t empty{external_protocol_t::perfetto, 0, 0, 4, 4, false};
    const external_channel_t gpu_b{external_protocol_t::vosk_graphics_v1, 0, 1, 5, 5, false};
    state::sorted_external_index_t index;
    // Filled out of order on purpose: the sources must follow the order of the sorted index and
    // not the order of insertion.
    index[gpu_b] = {replay.piece("t1020 c;", 20)};
    // The last message is cut in two, "t10" and "30 d;", both at time 30. The handler has to keep
    // the first half until the second arrives, and only then is there a message at daemon time
    // 1030.
    index[annotate] = {replay.piece("t1005 a;", 5), replay.piece("t10", 30), replay.piece("30 d;", 30)};
    index[unknown] = {replay.piece("u never;", 1)};
    index[empty] = {};
    index[gpu_a] = {replay.piece("t1010 b;", 10)};

    // Built without channels at first, because creating a handler needs an existing state; the
    // channels are added by the second call of add_frame_sources below, with an empty frame index.
    vm_pass_two_state_t& state = replay.state();
    using channel_t = test::scripted_pass_two_channel_t<pass_two_enqueuer_t>;
    const create_external_channel_state_t create = [&replay](const external_channel_t& channel,
                                                             vm_pass_two_state_t& s) {
        // Logs the creation itself, which shows that the unknown channel and the one without
        // pieces are never given to this function.
        replay.log.push_back("create " + std::to_string(channel.channel_no));
        return std::make_shared<channel_t>(
            s.enqueuer, "C" + std::to_string(channel.channel_no),
            [](const test::scripted_message_t& message, state::delta_timestamp_t t, pass_two_enqueuer_t& enqueuer) {
                enqueuer.push(t, annotation_bookmark_event_t<task_id_t>{std::nullopt, 1, message.text});
            },
            &replay.log);
    };
    add_frame_sources(state, {}, make_channel_sources(index, state, create));
    state.flush_gpu_timeline = [&replay] { replay.log.push_back("gpu timeline flushed"); };
    // Three pieces of channel 1 and one each of channels 3 and 5; the unknown channel's piece is
    // not counted.
    EXPECT_EQ(state.total, 5U);
    EXPECT_TRUE(process_frames(state));
    // For a channel's last piece the order is: consume, finish, then the GPU timeline if this was
    // the last GPU channel, and only then the flush of the queue. That is why the bookmark at 20
    // follows the timeline line although its message was read earlier. The first half of the split
    // message leaves no line.
    const log_t expected = {
        "create 1", "create 3", "create 5",
        "C1 a", "@5 bookmark a",
        "C3 b", "C3 finished", "@10 bookmark b",
        "C5 c", "C5 finished", "gpu timeline flushed", "@20 bookmark c",
        "C1 d", "C1 finished", "@30 bookmark d",
        "end of stream",
    };
    EXPECT_EQ(replay.log, expected);
}

TEST(process_frames, this_build_gives_unknown_channels_no_handler_and_refuses_the_others)
{
    using state::external_protocol_t;
    replay_fixture_t replay;
    vm_pass_two_state_t& state = replay.state();
    const ds::ftrace::tracepoint_format_registry_t no_formats;
    state.tracepoint_formats = &no_formats;
    // A null result is the normal answer for an unknown protocol, not an error, and it is given
    // before any sink has been set.
    EXPECT_EQ(create_external_channel_states({external_protocol_t::unknown, 0, 0, 1, 1, false}, state), nullptr);
    test_support::channels::recording_pass_two_sink_t sink;
    state.channel_sink = &sink;
    try {
        // The sink and a format registry are in place, so what is lacking is the tracepoint
        // header, and the error code says just that.
        create_external_channel_states({external_protocol_t::ftrace_v2, 0, 0, 1, 1, false}, state);
        ADD_FAILURE() << "FTRACE 2 without headers accepted";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::no_tracepoint_header);
    }
}

TEST(process_frames, goes_straight_to_the_end_without_sources)
{
    replay_fixture_t replay;
    // Even with nothing to replay, the end steps run and the result is true.
    vm_pass_two_state_t& state = replay.state();
    EXPECT_EQ(state.total, 0U);
    EXPECT_TRUE(process_frames(state));
    EXPECT_EQ(replay.log, (log_t{"end of stream"}));
}

TEST(process_frames, perf_records_without_a_dispatcher_are_an_assertion_failure)
{
    // Generation always gives the state its perf record dispatcher; a state built without one
    // (only tests build such states) is a fault of its builder, never an error of the capture.
    struct case_t {
        std::string name;
        std::function<void(replay_fixture_t&)> build;
    };
    const std::vector<case_t> cases = {
        {"perf records",
         [](replay_fixture_t& r) { r.entry(test::proc_frame_builder_t().frame(), perf_records_entry(0, 1)); }},
        {"a perf data frame",
         [](replay_fixture_t& r) {
             // The first case sets the perf flag on an entry that points to a proc frame; this one
             // leaves the flag unset and has a real perf data frame. Both ways have to lead to the
             // same check of the dispatcher.
             r.frame(test::perf_data_frame_builder_t().block_bytes(1, std::string(8, '\x01')).frame(), 0);
         }},
    };
    for (const case_t& c : cases) {
        replay_fixture_t replay;
        c.build(replay);
        try {
            process_frames(replay.state());
            ADD_FAILURE() << c.name << " went through";
        }
        catch (const assertion_failure_t& e) {
            // The text is the failed condition itself, so another assertion failing earlier would
            // not be mistaken for this one.
            EXPECT_EQ(std::string(e.what()), "state.perf_records != nullptr") << c.name;
        }
        catch (const std::exception& e) {
            // Reports an unexpected error under the name of its case and lets the loop go on; it
            // has to come after the more specific handler.
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(process_frames, an_unknown_frame_kind_is_codec_error_12)
{
    replay_fixture_t unknown;
    // A frame of a single byte with the value 9, a kind that the replay does not know. It is
    // refused at the kind, before any content is needed.
    unknown.frame(test::raw_frame("\x09"), 0);
    try {
        process_frames(unknown.state());
        ADD_FAILURE() << "frame kind 9 went through";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::invalid_capture_frame_id);
    }
}

TEST(process_frames, delivers_block_counter_readings_per_thread_system_wide_or_per_core)
{
    using builder_t = test::block_counter_frame_builder_t;
    // A block carries a running time, thread and core that apply to the readings after them. A
    // thread record, even -1, takes the readings off the core. A time record drops the thread, so
    // the readings return to the core, and it keeps a core set earlier: core 3 before time 5000
    // still holds afterwards.
    struct case_t {
        std::string name;
        builder_t frame;
        log_t expected;
    };
    // Monotonic-delta time 5000 is capture time 4000; core 9 is the frame's.
    const std::vector<case_t> cases = {
        {"a thread makes the reading the thread's", builder_t(9).monotonic_delta_time(5000).thread(42).record(7, 3),
         {"@4000 counter core 999 key 7 value 3 task -/42"}},
        {"no thread makes it system-wide", builder_t(9).monotonic_delta_time(5000).thread(-1).record(7, 3),
         {"@4000 counter core 999 key 7 value 3"}},
        {"a core record moves the readings to that core", builder_t(9).core(3).monotonic_delta_time(5000).record(7, 3),
         {"@4000 counter core 3 key 7 value 3"}},
        {"a time record clears the thread", builder_t(9).thread(42).monotonic_delta_time(6000).record(7, 1),
         {"@5000 counter core 9 key 7 value 1"}},
        {"readings before any time land before the start",
         builder_t(9).record(7, 1).monotonic_delta_time(5000).record(8, 2),
         {"@-1 counter core 9 key 7 value 1", "@4000 counter core 9 key 8 value 2"}},
    };
    for (const case_t& c : cases) {
        replay_fixture_t replay;
        replay.frame(c.frame.frame(), 0);
        EXPECT_TRUE(process_frames(replay.state())) << c.name;
        log_t expected = c.expected;
        expected.push_back("end of stream");
        EXPECT_EQ(replay.log, expected) << c.name;
    }
}

TEST(process_frames, counter_readings_in_order_up_to_the_flush_skip_the_queue_and_come_out_the_same)
{
    using builder_t = test::block_counter_frame_builder_t;
    struct frame_t {
        builder_t frame;
        std::int64_t time;
    };
    struct case_t {
        std::string name;
        std::vector<frame_t> frames;
        log_t expected;
        // Zero if the block had to go through the queue; otherwise the number of readings that
        // went straight to the consumer.
        std::uint64_t handed_on_at_once;
        /// The replay's error, after which the queue is flushed into the log; none for a replay to its end.
        std::string error = {};
    };
    // Monotonic-delta time 5000 is capture time 4000.
    builder_t many(2);
    many.monotonic_delta_time(5000);
    log_t many_expected;
    // All 600 readings share one time and one core and cycle through 20 keys, so they form one
    // long stretch without a break.
    for (std::int64_t i = 0; i < 600; ++i) {
        many.record(static_cast<std::int32_t>(10 + i % 20), i);
        many_expected.push_back("@4000 counter core 2 key " + std::to_string(10 + i % 20) + " value " + std::to_string(i));
    }
    // Past the room a run grows by, with keys and values of every packed length (one-byte keys
    // of both signs, longer keys, values of nine and ten bytes) and core changes between them.
    const std::int32_t keys[] = {3, 63, 64, 126, -2, -64, -65, 200, -300, 100'000};
    const std::int64_t values[] = {0, 1, -1, 63, 64, -65, std::int64_t{1} << 20, -(std::int64_t{1} << 40),
                                   (std::int64_t{1} << 55) - 1, std::int64_t{1} << 56, std::int64_t{1} << 62,
                                   std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    builder_t mixed(2);
    mixed.monotonic_delta_time(5000);
    log_t mixed_expected;
    std::uint32_t mixed_core = 2;
    for (std::size_t i = 0; i < 9'000; ++i) {
        // Changes the core at readings 700, 2200, 3700, 5200, 6700 and 8200, to cores 0, 2, 4, 6,
        // 1 and 3, so the breaks fall inside the run rather than at its ends.
        if (i % 1'500 == 700) {
            mixed_core = static_cast<std::uint32_t>(i % 7);
            mixed.core(static_cast<std::int32_t>(mixed_core));
        }
        const std::int32_t key = keys[i % std::size(keys)];
        // The key changes with each reading and the value with every third. Ten keys against a
        // value cycle of 39 readings means that each key has met each value after 390 readings,
        // well within the 9000.
        const std::int64_t value = values[(i / 3) % std::size(values)];
        mixed.record(key, value);
        // Keys and values are logged as unsigned numbers: key -2 appears as 4294967294 and value
        // -1 as 18446744073709551615.
        mixed_expected.push_back("@4000 counter core " + std::to_string(mixed_core) + " key " +
                                 std::to_string(static_cast<std::uint32_t>(key)) + " value " +
                                 std::to_string(static_cast<std::uint64_t>(value)));
    }
    builder_t mixed_then_cut = mixed;
    // Adds one byte that starts another reading but has no value behind it, so the block fails
    // after 9000 good readings.
    mixed_then_cut.raw("\x0e");
    // Readings skip the queue if it is empty, their times do not fall, none lies past the piece's
    // time, and the piece is later than the last flush. Breaking one condition sends the block
    // through the queue: a reading at 5000 in a piece at 4000 makes the count 0. Two pieces at
    // 4000 give 1, the first going straight out and the second being queued. A queued event at
    // 6000 holds back a later piece's reading at 4000. The logged order is by time either way.
    const std::vector<case_t> cases = {
        {"long runs of every key and value length", {{mixed, 4000}}, mixed_expected, 9'000},
        {"a fault after a long run queues all of it", {{mixed_then_cut, 4000}}, mixed_expected, 0,
         "block_counter.record.value: Input too short"},
        {"readings at the piece's time", {{builder_t(1).monotonic_delta_time(5000).record(7, 1).record(8, 2), 4000}},
         {"@4000 counter core 1 key 7 value 1", "@4000 counter core 1 key 8 value 2"}, 2},
        {"runs of many readings", {{many, 4000}}, many_expected, 600},
        {"rising times up to the piece's",
         {{builder_t(1).record(7, 1).monotonic_delta_time(3000).record(7, 2).monotonic_delta_time(5000).record(7, 3), 4000}},
         {"@-1 counter core 1 key 7 value 1", "@2000 counter core 1 key 7 value 2", "@4000 counter core 1 key 7 value 3"},
         3},
        {"a reading past the piece's time stays queued",
         {{builder_t(1).monotonic_delta_time(5000).record(7, 1).monotonic_delta_time(6000).record(7, 2), 4000}},
         {"@4000 counter core 1 key 7 value 1", "@5000 counter core 1 key 7 value 2"}, 0},
        {"falling times are sorted in the queue",
         {{builder_t(1).monotonic_delta_time(6000).record(7, 1).monotonic_delta_time(5000).record(8, 2), 6000}},
         {"@4000 counter core 1 key 8 value 2", "@5000 counter core 1 key 7 value 1"}, 0},
        {"a piece at the time of the last flush is queued",
         {{builder_t(1).monotonic_delta_time(5000).record(7, 1), 4000}, {builder_t(2).monotonic_delta_time(5000).record(7, 2), 4000}},
         {"@4000 counter core 1 key 7 value 1", "@4000 counter core 2 key 7 value 2"}, 1},
        {"readings wait behind a queued later event",
         {{builder_t(1).monotonic_delta_time(7000).record(7, 1), 0}, {builder_t(2).monotonic_delta_time(5000).record(7, 2), 4000}},
         {"@4000 counter core 2 key 7 value 2", "@6000 counter core 1 key 7 value 1"}, 0},
        // A fault leaves queued what the block gave before it, as queueing every reading would.
        {"a fault mid-block queues the readings before it",
         {{builder_t(1).monotonic_delta_time(5000).record(7, 1).core(3).record(8, 2).raw("\x0e"), 4000}},
         {"@4000 counter core 1 key 7 value 1", "@4000 counter core 3 key 8 value 2"}, 0,
         "block_counter.record.value: Input too short"},
        {"a fault after a reading past the piece's time queues the block up to it",
         {{builder_t(1).monotonic_delta_time(6000).record(7, 1).monotonic_delta_time(5000).record(8, 2).raw("\x0e"), 4000}},
         {"@4000 counter core 1 key 8 value 2", "@5000 counter core 1 key 7 value 1"}, 0,
         "block_counter.record.value: Input too short"},
        {"a fault after the order broke queues the readings in between",
         {{builder_t(1).monotonic_delta_time(5000).record(7, 1).monotonic_delta_time(3000).record(8, 2).record(9, 3).raw("\x0e"),
           4000}},
         {"@2000 counter core 1 key 8 value 2", "@2000 counter core 1 key 9 value 3", "@4000 counter core 1 key 7 value 1"}, 0,
         "block_counter.record.value: Input too short"},
    };
    for (const case_t& c : cases) {
        replay_fixture_t replay;
        for (const frame_t& f : c.frames) {
            replay.frame(f.frame.frame(), f.time);
        }
        log_t expected = c.expected;
        if (c.error.empty()) {
            EXPECT_TRUE(process_frames(replay.state())) << c.name;
            expected.push_back("end of stream");
        }
        else {
            try {
                process_frames(replay.state());
                ADD_FAILURE() << c.name << ": the replay went through";
            }
            catch (const codec_exception_t& e) {
                EXPECT_STREQ(e.what(), c.error.c_str()) << c.name;
            }
            // After a fault, each reading before it must be in the queue and none handed on, even
            // if the block could have skipped the queue up to that point. The flush then writes
            // them out for the comparison below.
            EXPECT_EQ(replay.queue().queued_count(), c.expected.size()) << c.name;
            replay.queue().flush_all();
        }
        EXPECT_EQ(replay.log, expected) << c.name;
        // The log alone cannot tell the two ways apart, as both must give the same lines; this
        // count can. It stays 0 across the explicit flush above.
        EXPECT_EQ(replay.consumer().handed_on_at_once, c.handed_on_at_once) << c.name;
    }
}

// A counter block handed on whole says where its stretches of one time, thread and core begin:
// at its first reading and at the first after each time, thread or core record.
TEST(process_frames, a_counter_block_handed_on_whole_marks_where_its_time_thread_or_core_changes)
{
    using builder_t = test::block_counter_frame_builder_t;
    // Monotonic-delta time 5000 is capture time 4000, the piece's.
    const builder_t frame = builder_t(2)
                                .monotonic_delta_time(3000)
                                .record(7, 1)
                                .record(8, 2)
                                .thread(42)
                                .record(7, 3)
                                .core(3)
                                .thread(43)
                                .record(7, 4)
                                .record(8, 5)
                                .monotonic_delta_time(5000)
                                .record(7, 6);
    replay_fixture_t replay;
    replay.frame(frame.frame(), 4000);
    EXPECT_TRUE(process_frames(replay.state()));
    EXPECT_EQ(replay.consumer().handed_on_at_once, 6u);
    // One run of six readings. Readings 0 and 1 share time 2000 and core 2; thread 42 begins at 2;
    // core 3 and thread 43 come together, without a reading in between, and so give the single
    // start at 3; the new time begins at 5.
    EXPECT_EQ(replay.consumer().stretch_starts, (std::vector<std::vector<std::size_t>>{{0, 2, 3, 5}}));
}

TEST(process_frames, a_counter_block_group_starts_from_its_entry_core_and_is_checked_for_its_frame_type)
{
    // The group is the pairs after the CPU field (one byte), read from the entry's core.
    const test::block_counter_frame_builder_t frame =
        test::block_counter_frame_builder_t(9).record(7, 1).monotonic_delta_time(5000).record(8, 2);
    replay_fixture_t replay;
    state::frame_index_entry_t group;
    // Skips the frame's kind and its CPU field, one byte each. The frame's own core, 9, is
    // therefore not read, and both readings are expected on the entry's core 4.
    group.from_offset = 2;
    group.length = frame.size() - 2;
    group.device_no = 4;
    replay.entry(frame.frame(), group);
    EXPECT_TRUE(process_frames(replay.state()));
    EXPECT_EQ(replay.log, (log_t{"@-1 counter core 4 key 7 value 1", "@4000 counter core 4 key 8 value 2", "end of stream"}));

    replay_fixture_t wrong_type;
    // Offset and length are possible for this frame, but it is not a block counter frame. The
    // frame's type has to be checked even though the group starts behind it; otherwise the pairs
    // would be read as counter readings.
    state::frame_index_entry_t proc_group;
    proc_group.from_offset = 2;
    proc_group.length = 2;
    // The length is passed because the bytes include a zero, where a string made from the bare
    // literal would end.
    wrong_type.entry(test::raw_frame(std::string("\x04\x00\x0e\x02", 4)), proc_group);
    try {
        process_frames(wrong_type.state());
        ADD_FAILURE() << "a group of another frame type went through";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::invalid_capture_frame_id);
    }
    // The check comes before any event is made, and a failed replay does not reach its end steps.
    EXPECT_TRUE(wrong_type.log.empty());
}

TEST(process_frames, a_cut_counter_reading_is_the_packed_integer_error)
{
    replay_fixture_t replay;
    // The lone byte after the time record is read as a reading's key, and the block ends where its
    // value should begin.
    replay.frame(test::block_counter_frame_builder_t(1).monotonic_delta_time(5).raw("\x0e").frame(), 0);
    try {
        process_frames(replay.state());
        ADD_FAILURE() << "a reading without its value went through";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::input_too_short);
        // The text names the field that was being read, which tells a missing value apart from
        // other input that ends too soon under the same code.
        EXPECT_STREQ(e.what(), "block_counter.record.value: Input too short");
    }
}

}
}
