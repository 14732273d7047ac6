/*
 * Tests the helpers that feed channel handlers, using a small scripted protocol with deliberate
 * faults. Feeding splits one stream in several ways and compares the recordings, since a sound
 * handler must give the same output wherever the frames fall. The parity check runs both passes
 * over the same frames and compares pass two's events, untimed output and uids with what pass one
 * reported. Failures of the helpers are caught as text, so a test can assert that a faulty handler
 * is noticed.
 */
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/scripted_channel.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::test_support::channels {
namespace {

using namespace zqcformat::pass_two;
using zqcformat::external::pass_one_sink_t;
using zqcformat::external::pass_two_sink_t;
using zqcformat::state::clock_source_t;
using zqcformat::state::timestamp_tuple_t;

// The scripted protocol of the channel doubles, its times taken as raw perf_clockid values, over
// the sinks; each fault is one way a real handler goes wrong.
enum class fault_t {
    none,
    /// Pass one reports cut offsets in the stream instead of the frame.
    stream_offsets,
    /// Pass one forgets the untimed output of a warning message.
    forgets_untimed_output,
    /// Pass two pushes one event per piece it is given.
    event_per_piece,
    /// Pass two pushes its events later than the message's times.
    late_events,
};

class scripted_pass_one_t final : public external_protocol_processor_t {
public:
    scripted_pass_one_t(pass_one_sink_t& sink, fault_t fault) : sink_(sink), fault_(fault) {}

    void consume(const std::byte* bytes, std::size_t length) override
    {
        splitter_.consume(bytes, length, [this](const test::scripted_message_t& message, std::size_t end) {
            // The last time goes out with the cut below. Comparing i + 1 with the size keeps a
            // message without times from underflowing, as size - 1 would.
            for (std::size_t i = 0; i + 1 < message.times.size(); ++i) {
                sink_.extend(perf_clockid_time(message.times[i]));
            }
            if (message.warning && fault_ != fault_t::forgets_untimed_output) {
                sink_.set_untimed_output();
            }
            // With frames starting at 0 and 17, the u message ends at 2 in its frame, while the
            // faulty offset is 17 + 2 = 19. In the first piece both are equal.
            const std::uint64_t offset = fault_ == fault_t::stream_offsets ? consumed_ + end : end;
            sink_.add_cut(offset, message.times.empty() ? std::nullopt
                                                        : std::optional<timestamp_tuple_t>(perf_clockid_time(message.times.back())));
        });
        // Added after the splitter has run, so during the callback the count covers only the
        // pieces before this one.
        consumed_ += length;
    }

private:
    pass_one_sink_t& sink_;
    fault_t fault_;
    test::scripted_message_splitter_t splitter_;
    std::uint64_t consumed_ = 0;
};

class scripted_pass_two_t final : public external_protocol_processor_t {
public:
    scripted_pass_two_t(pass_two_sink_t& sink, fault_t fault) : sink_(sink), fault_(fault) {}

    void consume(const std::byte* bytes, std::size_t length) override
    {
        // This event depends on the number of consume calls and not on the bytes, so splitting the
        // stream changes the recording.
        if (fault_ == fault_t::event_per_piece) {
            sink_.push(zqcformat::state::delta_timestamp_t::before_start,
                       annotation_bookmark_event_t<task_id_t>{std::nullopt, 0, "piece"});
        }
        splitter_.consume(bytes, length, [this](const test::scripted_message_t& message, std::size_t) {
            if (message.warning) {
                sink_.add_warning(test::scripted_warning(message));
            }
            for (const std::uint64_t time : message.times) {
                const std::uint64_t pushed = fault_ == fault_t::late_events ? time + 1000 : time;
                sink_.push(sink_.map(perf_clockid_time(pushed)),
                           counter_event_t<task_id_t>{std::nullopt, std::nullopt, capture_counter_key_t{1}, time});
            }
        });
    }

    void finish() override
    {
        // A message still pending is normal between pieces and an error only once the stream has
        // ended.
        if (!splitter_.pending().empty()) {
            throw std::runtime_error("unfinished message");
        }
    }

private:
    pass_two_sink_t& sink_;
    fault_t fault_;
    test::scripted_message_splitter_t splitter_;
};

pass_one_factory_t pass_one(fault_t fault = fault_t::none)
{
    // The fault is captured by value, so the factory can outlive this call and build a fresh
    // handler for each run.
    return [fault](pass_one_sink_t& sink) { return std::make_unique<scripted_pass_one_t>(sink, fault); };
}

pass_two_factory_t pass_two(fault_t fault = fault_t::none)
{
    return [fault](pass_two_sink_t& sink) { return std::make_unique<scripted_pass_two_t>(sink, fault); };
}

/// The failures the statement adds to the test, caught rather than reported.
template <class Statement>
std::vector<std::string> failures_of(Statement&& statement)
{
    ::testing::TestPartResultArray results;
    {
        // The reporter diverts failures only while it lives, so its block ends before the results
        // are read and normal reporting is back.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        statement();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        messages.emplace_back(results.GetTestPartResult(i).message());
    }
    return messages;
}

bool any_contains(const std::vector<std::string>& messages, std::string_view text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [text](const std::string& m) { return m.find(text) != std::string::npos; });
}

// The four messages end at offsets 17, 19, 29 and 40. The first and last carry times, u carries
// neither time nor warning, and w carries a warning.
const std::vector<std::byte> stream = stream_bytes("t1000,1200 first;u;w careful;t1500 last;");

TEST(channel_feed, records_a_sound_handler_alike_at_every_split)
{
    // Bounds start afresh after each cut, so the messages ending at 19 and 29 have none. The cut's
    // own time counts towards its bounds: 1200 was given only with the cut at 17.
    EXPECT_EQ(feed(pass_one(), stream, {{{3, 4, 30}}, 8, 7, 0}),
              (std::vector<std::string>{
                  "cut at=17 time=4:1200 bounds=4:1000..4:1200 untimed_output=0",
                  "cut at=19 time=- bounds=- untimed_output=0",
                  "cut at=29 time=- bounds=- untimed_output=1",
                  "cut at=40 time=4:1500 bounds=4:1500..4:1500 untimed_output=0",
              }));
    // With a clock base of 1000 the raw times 1000, 1200 and 1500 are recorded as 0, 200 and 500.
    EXPECT_EQ(feed(pass_two(), stream, {{}, 8, 1, 1000}),
              (std::vector<std::string>{
                  "counter 0 core=- task=- counter=capture:1 value=1000",
                  "counter 200 core=- task=- counter=capture:1 value=1200",
                  R"(add_warning title="Test Warning" category=misc severity=low text="careful")",
                  "counter 500 core=- task=- counter=capture:1 value=1500",
              }));
}

TEST(channel_feed, records_a_stream_error_as_the_last_line_at_every_split)
{
    // The handler stops at x, so t6 never appears, and the exception becomes a recorded line
    // instead of leaving feed.
    const auto malformed = stream_bytes("t5;x;t6;");
    EXPECT_EQ(feed(pass_two(), malformed),
              (std::vector<std::string>{"counter 5 core=- task=- counter=capture:1 value=5",
                                        R"(throw "scripted message: bad time part x")"}));
    // Without its closing semicolon t6 is still pending, and it is finish that throws.
    EXPECT_EQ(feed(pass_two(), stream_bytes("t5;t6")).back(), R"(throw "unfinished message")");
}

TEST(channel_feed, catches_handlers_that_depend_on_their_splits)
{
    struct case_t {
        std::string_view name;
        std::function<void()> statement;
        std::string_view failure;
    };
    const case_t cases[] = {
        {"pass one's offsets in the stream", [] { feed(pass_one(fault_t::stream_offsets), stream); },
         "one byte per frame: the recording differs from the whole stream's at line 0"},
        {"pass one's offsets beyond the frame", [] { feed(pass_one(fault_t::stream_offsets), stream); },
         "the index builder rejects the cuts of frame 16"},
        {"pass two's event per piece", [] { feed(pass_two(fault_t::event_per_piece), stream, {{{20}}, 0, 1, 0}); },
         "frames starting at {0,20}: the recording differs from the whole stream's at line 3"},
        {"random cuts", [] { feed(pass_two(fault_t::event_per_piece), stream, {{}, 3, 11, 0}); }, "random seed 13"},
    };
    for (const auto& c : cases) {
        const auto failures = failures_of(c.statement);
        EXPECT_TRUE(any_contains(failures, c.failure))
            << c.name << ": " << (failures.empty() ? "no failure" : failures.front());
    }
}

TEST(channel_feed, finds_consistent_passes_in_parity_at_any_cut)
{
    // Frames starting at 18 and 25 cut through the messages u and w, which then complete in the
    // next frame.
    for (const auto& starts : {frame_starts_t{}, every_byte(stream.size()), frame_starts_t{18, 25}}) {
        EXPECT_EQ(check_parity({pass_one(), pass_two(), {}, {}, {}, {}}, stream, starts, 1000).size(), 4u);
    }
}

TEST(channel_feed, parity_catches_events_outside_their_frame_missing_untimed_output_and_other_uids)
{
    const auto uids = [](std::uint64_t jobs) { return [jobs] { return std::vector<std::uint64_t>{jobs, 2}; }; };
    // An end step that pushes a time its pass one counterpart never reported.
    const auto end_step_one = [](pass_one_sink_t& sink) { sink.extend(perf_clockid_time(2000)); };
    const auto end_step_two = [](pass_two_sink_t& sink) {
        sink.push(sink.map(perf_clockid_time(2500)), idle_event_t{0, true});
    };
    struct case_t {
        std::string_view name;
        channel_handlers_t handlers;
        frame_starts_t starts;
        std::string_view failure;
    };
    // Bounds and events are shown relative to the base of 1000: the late event for 1000 lands at
    // raw 2000, shown as 1000, beyond 0..500. In the second case the message ending at 40
    // completes in the frame starting at 30, whose bounds are 500..500. The end step counts as a
    // frame after the last, so it is frame 1 when the stream is a single frame.
    const case_t cases[] = {
        {"late events", {pass_one(), pass_two(fault_t::late_events), {}, {}, {}, {}}, {},
         "frame 0 (frames starting at {0}): outside pass one's bounds 0..500: counter 1000"},
        {"late events in a later frame", {pass_one(), pass_two(fault_t::late_events), {}, {}, {}, {}}, {30},
         "frame 1 (frames starting at {0,30}): outside pass one's bounds 500..500: counter 1500"},
        {"a warning without untimed output", {pass_one(fault_t::forgets_untimed_output), pass_two(), {}, {}, {}, {}},
         {19, 30}, "frame 1 (frames starting at {0,19,30}): pass two writes untimed output"},
        {"an end step out of bounds", {pass_one(), pass_two(), end_step_one, end_step_two, {}, {}}, {},
         "frame 1 (frames starting at {0}): outside pass one's bounds 1000..1000: idle 1500"},
        {"other uids", {pass_one(), pass_two(), {}, {}, uids(3), uids(4)}, {}, "the passes handed out different uids"},
        {"one pass's uids", {pass_one(), pass_two(), {}, {}, uids(3), {}}, {}, "both passes give theirs"},
    };
    for (const auto& c : cases) {
        const auto failures = failures_of([&] { check_parity(c.handlers, stream, c.starts, 1000); });
        // One fault can fail several frames, as late events do in frame 0 as well as frame 1, so a
        // match in one message is enough.
        EXPECT_TRUE(any_contains(failures, c.failure))
            << c.name << ": " << (failures.empty() ? "no failure" : failures.front());
    }
    // With end step times and uids in agreement there must be no failure, which shows that the
    // extra checks do not fire on sound handlers.
    EXPECT_TRUE(failures_of([&] {
                    check_parity({pass_one(), pass_two(), end_step_one,
                                  [](pass_two_sink_t& sink) { sink.push(sink.map(perf_clockid_time(2000)), idle_event_t{0, true}); },
                                  uids(3), uids(3)},
                                 stream, {}, 1000);
                }).empty());
}

TEST(channel_feed, cuts_random_frames_reproducibly_and_never_empty)
{
    for (std::uint64_t seed = 1; seed < 50; ++seed) {
        const auto starts = random_frame_starts(41, seed);
        EXPECT_EQ(starts, random_frame_starts(41, seed));
        // Stops here on an empty list, since front and back below need an element.
        ASSERT_FALSE(starts.empty());
        EXPECT_GT(starts.front(), 0u);
        EXPECT_LT(starts.back(), 41u);
        // Greater-or-equal finds equal neighbours as well as falling ones, so the starts must rise
        // strictly and no frame is empty.
        EXPECT_TRUE(std::adjacent_find(starts.begin(), starts.end(), std::greater_equal<>()) == starts.end());
    }
    // A single byte has no place inside it to cut, and the start at 0 is implied, not listed.
    EXPECT_TRUE(random_frame_starts(1, 5).empty());
    EXPECT_EQ(every_byte(4), (frame_starts_t{1, 2, 3}));
}

}
}
