/*
 * Drives an event queue that collects events in time buckets and hands them to a consumer in time
 * order, with ties in push order. Events leave through the flush methods, or at once through
 * hand_on_now and hand_on_run_now when nothing waits. The consumers record what they are given,
 * and the tests compare that with the expected order. Further tests follow the payloads
 * themselves: moved, packed, boxed or written flat, destroyed once, with their memory reused, and
 * with calls back into a busy queue refused.
 */
#include "zqcformat/events/event_variant.hpp"
#include "zqcformat/events/vm_event_queue.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

struct test_registers_t {
    std::uint64_t pc = 0;
};

}

/// The backtraces of these tests are packed as the chain's words after the fixed fields, so the
/// queue's packed path runs beside the pooled one.
template <>
struct queued_payload_codec_t<thread_backtrace_event_t<task_id_t, test_registers_t>> {
    using payload_t = thread_backtrace_event_t<task_id_t, test_registers_t>;
    static constexpr bool packed = true;

    // Four 8-byte words and 8 bytes for each chain entry: a chain of 3 takes 32 + 24 = 56 bytes.
    // This must agree with what write fills in.
    static std::size_t size(const payload_t& payload) { return 4 * 8 + payload.call_chain.size() * 8; }
    static void write(const payload_t& payload, std::byte* out)
    {
        // The chain's length travels as the fourth word, because read gets no size. Fields left
        // out here, such as the pid, are lost in packing, so the tests compare just what is
        // written.
        const std::uint64_t fixed[4]{payload.cpu, payload.task.tid, payload.registers.pc, payload.call_chain.size()};
        std::memcpy(out, fixed, sizeof fixed);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!payload.call_chain.empty()) {
            std::memcpy(out + sizeof fixed, payload.call_chain.data(), payload.call_chain.size() * 8);
        }
    }
    static void read(const std::byte* in, payload_t& into)
    {
        std::uint64_t fixed[4];
        std::memcpy(fixed, in, sizeof fixed);
        into.cpu = static_cast<std::uint32_t>(fixed[0]);
        // The pid was not written, so it comes back as 0 and not valid, whatever was pushed.
        into.task = task_id_t{0, false, static_cast<std::uint32_t>(fixed[1])};
        into.registers.pc = fixed[2];
        // The target may still hold an earlier payload's chain, so the resize has to shrink it as
        // well as grow it.
        into.call_chain.resize(fixed[3]);
        if (fixed[3] != 0) {
            std::memcpy(into.call_chain.data(), in + sizeof fixed, fixed[3] * 8);
        }
    }
};

namespace {

using event_t = basic_event_variant_t<test_registers_t>;

/// What the consumer saw: the time, the kind's index and a tag that tells the pushes apart.
struct seen_t {
    std::int64_t timestamp;
    std::size_t kind;
    // Filled from a different field for each kind: the core, the thread or the colour. It is 0 for
    // kinds without a handler of their own.
    std::uint32_t tag;
    friend bool operator==(const seen_t&, const seen_t&) = default;
};

// The consumer must be declared before the queue type that names it, and its handlers in turn name
// the queue's visit_t. The queue type therefore has to work with a consumer that is not yet
// complete.
struct recording_consumer_t;
using queue_t = vm_event_queue_t<event_t, recording_consumer_t, 1'000'000, 1'000'000>;

// Records each event as a seen_t. The numbers 18, 22 and 2 are the positions of the three handled
// kinds in the event variant, and 99 marks every other kind.
struct recording_consumer_t {
    std::vector<seen_t> seen;

    void handle(const queue_t::visit_t& visit, idle_event_t& event)
    {
        seen.push_back({visit.timestamp, 18, event.core});
        // The handler reaches the consumer through the queue it was given.
        EXPECT_EQ(&visit.queue->consumer(), this);
    }
    void handle(const queue_t::visit_t& visit, thread_exit_event_t<task_id_t>& event)
    {
        seen.push_back({visit.timestamp, 22, event.task.tid});
    }
    void handle(const queue_t::visit_t& visit, annotation_bookmark_event_t<task_id_t>& event)
    {
        seen.push_back({visit.timestamp, 2, event.colour});
        // The handler gets a payload it may change, so it can take the text without a copy. The
        // tests use this to follow the text's buffer.
        moved_texts.push_back(std::move(event.text));
    }
    // Overload resolution prefers the exact handlers above, so this template sees the remaining
    // kinds only.
    template <class Payload>
    void handle(const queue_t::visit_t& visit, Payload&)
    {
        seen.push_back({visit.timestamp, 99, 0});
    }

    std::vector<std::string> moved_texts;
};

// Reduces the record to its times, for tests where the order matters and the tags do not.
std::vector<std::int64_t> times(const recording_consumer_t& consumer)
{
    std::vector<std::int64_t> result;
    for (const auto& s : consumer.seen) {
        result.push_back(s.timestamp);
    }
    return result;
}

TEST(vm_event_queue, entry_stays_small_whatever_the_kind)
{
    // The two integers take 16 bytes. The variant holds a pointer and an index, padded to another
    // 16 on a 64-bit platform, so the entry is 32 bytes however large a payload is.
    struct entry_like_t {
        std::int64_t timestamp;
        std::uint64_t sequence;
        event_t event;
    };
    EXPECT_EQ(sizeof(entry_like_t), 32u);
    EXPECT_EQ(std::variant_size_v<event_t>, 30u);
    // Pins the position that recording_consumer_t writes for idle events. The next check pins 29,
    // the last of the 30 kinds.
    EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<18, event_t>, std::unique_ptr<idle_event_t>>));
    EXPECT_TRUE((std::is_same_v<std::variant_alternative_t<29, event_t>,
                                std::unique_ptr<warning_event_t<std::optional<task_id_t>>>>));
}

TEST(vm_event_queue, payloads_travel_by_move_from_push_to_handler)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // At 200 characters the text lives in a heap buffer, which a move hands over and a copy would
    // not. A short string could sit inside the object, and its address would change even when
    // moved.
    std::string text(200, 'x');
    const char* const bytes = text.data();
    queue.push(7, annotation_bookmark_event_t<task_id_t>{std::nullopt, 5, std::move(text)});
    // A later bucket first, so the queued entry moves when the buckets are walked.
    queue.push(3'000'000, idle_event_t{1, true});
    queue.flush_all();
    ASSERT_EQ(consumer.moved_texts.size(), 1u);
    // The same address at both ends shows that the text was moved at every step between the push
    // and the handler.
    EXPECT_EQ(consumer.moved_texts[0].data(), bytes);
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{{7, 2, 5}, {3'000'000, 18, 1}}));
}

TEST(vm_event_queue, negative_times_share_the_first_bucket_in_push_order)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    queue.push(-1, idle_event_t{1, true});
    queue.push(0, idle_event_t{3, true});
    queue.push(-1, idle_event_t{2, true});
    // The two events at -1 share one bucket and the event at 0 opens the next.
    EXPECT_EQ(queue.bucket_count(), 2u);
    // The limit is inclusive, so the event at 0 goes out as well and its bucket disappears.
    queue.flush_until(0);
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{{-1, 18, 1}, {-1, 18, 2}, {0, 18, 3}}));
    EXPECT_EQ(queue.queued_count(), 0u);
    EXPECT_EQ(queue.bucket_count(), 0u);
    EXPECT_EQ(queue.highest_flushed(), 0);
}

TEST(vm_event_queue, buckets_created_out_of_order_need_no_sort)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    queue.push(5'000'000, idle_event_t{});
    queue.push(4'000'000, idle_event_t{});
    queue.push(4'500'000, idle_event_t{});
    // 4'000'000 and 4'500'000 share a bucket and came in rising order, while 5'000'000 has its
    // own. Creating the later bucket first puts no bucket out of order inside, so nothing is
    // flagged.
    EXPECT_EQ(queue.bucket_count(), 2u);
    EXPECT_FALSE(queue.any_unsorted());
    EXPECT_TRUE(queue.may_flush_partially());
    queue.flush_all();
    EXPECT_EQ(times(consumer), (std::vector<std::int64_t>{4'000'000, 4'500'000, 5'000'000}));
    EXPECT_EQ(queue.queued_count(), 0u);
    EXPECT_FALSE(queue.any_unsorted());
}

TEST(vm_event_queue, flagged_bucket_is_sorted_and_flushed_to_the_limit)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // Both times fall into the bucket that starts at 1'000'000, and the second is lower than the
    // first, which flags the bucket as unsorted.
    queue.push(1'000'500, idle_event_t{1, true});
    queue.push(1'000'100, idle_event_t{2, true});
    EXPECT_TRUE(queue.any_unsorted());
    EXPECT_FALSE(queue.may_flush_partially());
    queue.flush_until(1'000'300);
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{{1'000'100, 18, 2}}));
    EXPECT_EQ(queue.queued_count(), 1u);
    // The flush sorted the whole bucket before it stopped, so the event left behind needs no
    // further sort.
    EXPECT_FALSE(queue.any_unsorted());
    // The mark follows the last event handed on, not the limit of 1'000'300.
    EXPECT_EQ(queue.highest_flushed(), 1'000'100);
    queue.flush_all();
    EXPECT_EQ(consumer.seen.back(), (seen_t{1'000'500, 18, 1}));
}

TEST(vm_event_queue, push_below_the_highest_flushed_time_fails_and_queues_nothing)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    queue.push(2'000'000, idle_event_t{});
    queue.flush_until(2'000'000);
    try {
        queue.push(1'999'999, idle_event_t{});
        FAIL() << "the push was accepted";
    } catch (const assertion_failure_t& error) {
        EXPECT_STREQ(error.what(), "Out of order event sequence received");
    }
    EXPECT_EQ(queue.queued_count(), 0u);
    // The sequence counts accepted pushes, and the refused one left it at 1.
    EXPECT_EQ(queue.sequence(), 1u);
    // A time equal to the highest one handed on is still accepted, since it overtakes nothing.
    queue.push(2'000'000, idle_event_t{});
    EXPECT_EQ(queue.queued_count(), 1u);
}

TEST(vm_event_queue, a_payload_is_handed_on_at_once_only_into_an_empty_queue_at_or_after_the_highest_time)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // Before anything was handed on any time goes, before the start too.
    EXPECT_TRUE(queue.may_hand_on_now(-1));
    annotation_bookmark_event_t<task_id_t> mark{std::nullopt, 3, std::string(100, 'm')};
    // Events handed on at once never enter the queue, yet they raise the highest time and the
    // sequence just as pushed and flushed ones do.
    queue.hand_on_now(-1, mark);
    idle_event_t first{1, true};
    queue.hand_on_now(500, first);
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{{-1, 2, 3}, {500, 18, 1}}));
    EXPECT_EQ(consumer.moved_texts, (std::vector<std::string>{std::string(100, 'm')}));
    EXPECT_EQ(queue.highest_flushed(), 500);
    EXPECT_EQ(queue.sequence(), 2u);
    EXPECT_EQ(queue.queued_count(), 0u);

    // The same time again goes; a lower one, or any while an event waits, would overtake.
    EXPECT_TRUE(queue.may_hand_on_now(500));
    EXPECT_FALSE(queue.may_hand_on_now(499));
    queue.push(2'000'000, idle_event_t{2, true});
    EXPECT_FALSE(queue.may_hand_on_now(3'000'000));
    idle_event_t late{3, true};
    // 499 is below the 500 already handed on, and 3'000'000 would overtake the event waiting at
    // 2'000'000. Both must be refused with the same message.
    for (const std::int64_t t : {std::int64_t{499}, std::int64_t{3'000'000}}) {
        try {
            queue.hand_on_now(t, late);
            ADD_FAILURE() << "handed on at " << t;
        } catch (const assertion_failure_t& error) {
            EXPECT_STREQ(error.what(), "Event handed on past queued or later events");
        }
    }
    queue.flush_all();
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{{-1, 2, 3}, {500, 18, 1}, {2'000'000, 18, 2}}));
    // Two events handed on at once and one push make three; the refused attempts are not counted.
    EXPECT_EQ(queue.sequence(), 3u);
}

/// A payload with its time, as a run handed on at once holds them.
struct timed_idle_t {
    std::int64_t timestamp;
    idle_event_t event;
};

/// Takes runs whole: records each run's times and cores, and that it came from its queue.
struct run_consumer_t;
using run_queue_t = vm_event_queue_t<event_t, run_consumer_t, 1'000'000, 1'000'000>;

// Having a handle_run is what makes the queue pass a run on in one call. Each call adds one inner
// vector, so the tests can tell a whole run from single events.
struct run_consumer_t {
    std::vector<std::vector<seen_t>> runs;

    template <class Run>
    void handle_run(run_queue_t* queue, Run& run)
    {
        EXPECT_EQ(&queue->consumer(), this);
        auto& seen = runs.emplace_back();
        for (const timed_idle_t& element : run) {
            seen.push_back({element.timestamp, 18, element.event.core});
        }
    }
    // Events that were queued and flushed arrive here one at a time. Each is noted as a run of one
    // with the kind 99, which keeps them apart from real runs.
    template <class Payload>
    void handle(const run_queue_t::visit_t& visit, Payload&)
    {
        runs.push_back({{visit.timestamp, 99, 0}});
    }
};

TEST(vm_event_queue, a_run_goes_on_whole_or_event_by_event_in_order_and_falling_times_hand_on_nothing)
{
    // The first two times are equal, so the run also shows that a repeated time within a run is
    // allowed and keeps its order.
    std::vector<timed_idle_t> run{{10, {1, true}}, {10, {2, true}}, {20, {3, false}}};
    const std::vector<seen_t> expected{{10, 18, 1}, {10, 18, 2}, {20, 18, 3}};

    // A consumer without handle_run gets the run's events one by one, as hand_on_now would.
    recording_consumer_t one_by_one;
    queue_t queue(one_by_one);
    queue.hand_on_run_now(run);
    EXPECT_EQ(one_by_one.seen, expected);
    EXPECT_EQ(queue.highest_flushed(), 20);
    // Each event of a run counts in the sequence, whichever way the consumer takes it.
    EXPECT_EQ(queue.sequence(), 3u);

    // One that takes runs gets it once, whole.
    run_consumer_t whole;
    run_queue_t run_queue(whole);
    run_queue.hand_on_run_now(run);
    EXPECT_EQ(whole.runs, (std::vector<std::vector<seen_t>>{expected}));
    EXPECT_EQ(run_queue.highest_flushed(), 20);
    EXPECT_EQ(run_queue.sequence(), 3u);
    std::vector<timed_idle_t> empty;
    // An empty run reaches no handler and leaves the sequence alone.
    run_queue.hand_on_run_now(empty);
    EXPECT_EQ(whole.runs.size(), 1u);
    EXPECT_EQ(run_queue.sequence(), 3u);

    struct case_t {
        const char* name;
        std::vector<timed_idle_t> run;
        bool queue_one_first;
    };
    // Each case starts after an event at 20 was handed on. 35 falls below the 40 before it, 19
    // lies below that 20, and in the last case a queued event at 2'000'000 blocks a run that would
    // otherwise be fine.
    const std::vector<case_t> refused{
        {"times fall within the run", {{30, {4, true}}, {40, {5, true}}, {35, {6, true}}}, false},
        {"the run starts below the highest time handed on", {{19, {4, true}}, {30, {5, true}}}, false},
        {"an event waits in the queue", {{30, {4, true}}}, true},
    };
    for (const case_t& c : refused) {
        run_consumer_t consumer;
        run_queue_t refusing(consumer);
        std::vector<timed_idle_t> first{{20, {0, true}}};
        refusing.hand_on_run_now(first);
        if (c.queue_one_first) {
            refusing.push(2'000'000, idle_event_t{7, true});
        }
        // Taken after the setup, since it is 1 in the first two cases and 2 when an event was
        // queued as well.
        const std::uint64_t sequence = refusing.sequence();
        std::vector<timed_idle_t> attempt = c.run;
        try {
            refusing.hand_on_run_now(attempt);
            ADD_FAILURE() << c.name;
        } catch (const assertion_failure_t& error) {
            EXPECT_STREQ(error.what(), "Event handed on past queued or later events") << c.name;
        }
        // The one run seen is the setup's. In the first case 30 and 40 are in order, and yet they
        // must not go out before the fall to 35 is found.
        EXPECT_EQ(consumer.runs.size(), 1u) << c.name;
        EXPECT_EQ(refusing.sequence(), sequence) << c.name;
        EXPECT_EQ(refusing.highest_flushed(), 20) << c.name;
        // The queue takes events again after the refusal.
        refusing.push(3'000'000, idle_event_t{8, true});
        // In the last case this also hands on the event at 2'000'000, which is why only the last
        // record is compared.
        refusing.flush_all();
        EXPECT_EQ(consumer.runs.back(), (std::vector<seen_t>{{3'000'000, 99, 0}})) << c.name;
    }
}

TEST(vm_event_queue, equal_times_keep_push_order_across_kinds_and_payloads_move_to_the_handler)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // Four events of different kinds share the time 700, with an earlier event pushed between
    // them. The one at 100 must come out first and the rest in the order they were pushed.
    queue.push(700, thread_exit_event_t<task_id_t>{{10, true, 11}});
    queue.push(700, idle_event_t{5, false});
    queue.push(100, annotation_bookmark_event_t<task_id_t>{std::nullopt, 0xff00ff00u, "mark"});
    queue.push(700, annotation_bookmark_event_t<task_id_t>{std::nullopt, 7, "second"});
    queue.push(700, counter_event_t<task_id_t>{});
    queue.flush_all();
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{
                                 {100, 2, 0xff00ff00u}, {700, 22, 11}, {700, 18, 5}, {700, 2, 7}, {700, 99, 0}}));
    EXPECT_EQ(consumer.moved_texts, (std::vector<std::string>{"mark", "second"}));
}

TEST(vm_event_queue, flush_below_every_time_sorts_the_first_bucket_and_recounts)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // Five events make three buckets: 3'000'900 and 3'000'100 out of order in one, 7'000'000
    // alone, and 9'000'500 and 9'000'400 out of order in the last.
    queue.push(3'000'900, idle_event_t{});
    queue.push(3'000'100, idle_event_t{});
    queue.push(7'000'000, idle_event_t{});
    queue.push(9'000'500, idle_event_t{});
    queue.push(9'000'400, idle_event_t{});
    queue.flush_until(1'000);
    EXPECT_TRUE(consumer.seen.empty());
    EXPECT_EQ(queue.queued_count(), 5u);
    EXPECT_EQ(queue.bucket_count(), 3u);
    // The last bucket is still flagged.
    EXPECT_TRUE(queue.any_unsorted());
    // Nothing has been handed on yet, so the mark still has its starting value of -1.
    EXPECT_EQ(queue.highest_flushed(), -1);
    queue.flush_until(8'000'000);
    EXPECT_EQ(times(consumer), (std::vector<std::int64_t>{3'000'100, 3'000'900, 7'000'000}));
    EXPECT_EQ(queue.queued_count(), 2u);
    // The flush reached the last bucket, so it sorted it before stopping there.
    EXPECT_FALSE(queue.any_unsorted());
}

TEST(vm_event_queue, flush_before_the_bucket_of_a_time_hands_on_the_buckets_below_it_whole_and_leaves_the_rest)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // Nothing is queued: nothing to do.
    queue.flush_before_bucket_of(5'000'000);
    queue.push(-3, idle_event_t{1, true});
    queue.push(1'000'500, idle_event_t{2, true});
    queue.push(1'000'100, idle_event_t{3, true});
    queue.push(2'000'300, idle_event_t{4, true});
    queue.push(3'000'900, idle_event_t{5, true});
    queue.push(3'000'200, idle_event_t{6, true});
    // The first bucket is the time's own (all negative times share one): nothing goes out.
    queue.flush_before_bucket_of(-7);
    EXPECT_TRUE(consumer.seen.empty());

    // 3'999'999 belongs to the bucket that starts at 3'000'000, so all buckets below that go out
    // and this one stays. Unlike flush_until, the call does not hand on the bucket's events that
    // lie below the given time.
    queue.flush_before_bucket_of(3'999'999);
    EXPECT_EQ(consumer.seen,
              (std::vector<seen_t>{{-3, 18, 1}, {1'000'100, 18, 3}, {1'000'500, 18, 2}, {2'000'300, 18, 4}}));
    EXPECT_EQ(queue.queued_count(), 2u);
    EXPECT_EQ(queue.bucket_count(), 1u);
    EXPECT_EQ(queue.highest_flushed(), 2'000'300);
    // The time's own bucket is not touched, so it stays flagged until it goes out whole.
    EXPECT_TRUE(queue.any_unsorted());

    // Below the bucket's events but not below what was handed on: still accepted, and sorted in.
    queue.push(3'000'100, idle_event_t{7, true});
    // 3'000'000 is the first time of the same bucket, so again nothing goes out. 4'000'000 is the
    // first time that lies beyond it and releases all three events.
    queue.flush_before_bucket_of(3'000'000);
    EXPECT_EQ(consumer.seen.size(), 4u);
    queue.flush_before_bucket_of(4'000'000);
    EXPECT_EQ(times(consumer), (std::vector<std::int64_t>{-3, 1'000'100, 1'000'500, 2'000'300, 3'000'100, 3'000'200,
                                                          3'000'900}));
    EXPECT_EQ(queue.queued_count(), 0u);
    EXPECT_FALSE(queue.any_unsorted());
}

TEST(vm_event_queue, flushing_an_empty_queue_changes_nothing)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    queue.flush_all();
    queue.flush_until(5);
    EXPECT_TRUE(consumer.seen.empty());
    EXPECT_EQ(queue.queued_count(), 0u);
    EXPECT_FALSE(queue.any_unsorted());
    // The limit of 5 passed without an event, so the mark does not move.
    EXPECT_EQ(queue.highest_flushed(), -1);
}

TEST(vm_event_queue, random_local_disorder_comes_out_as_a_stable_sort_by_time)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937_64 random(20261215);
    for (int round = 0; round < 20; ++round) {
        recording_consumer_t consumer;
        queue_t queue(consumer);
        // Times wander forward with jitter across bucket edges, some negative, many equal;
        // flushes are interleaved at limits that never exceed a later push.
        std::vector<std::tuple<std::int64_t, std::uint32_t>> expected;
        // A model of what the queue should still hold. At each flush the part up to the limit
        // moves from here to expected.
        std::vector<std::tuple<std::int64_t, std::uint32_t>> pending;
        std::int64_t base = -3'000;
        std::uint32_t tag = 0;
        for (int i = 0; i < 5'000; ++i) {
            base += static_cast<std::int64_t>(random() % 2'000);
            const auto t = base + static_cast<std::int64_t>(random() % 3'000'000) - 2'000;
            // Rounding a quarter of the times to whole thousands produces many equal times, which
            // is where a sort that is not stable would show.
            const auto rounded = (random() % 4 == 0) ? t - t % 1'000 : t;
            queue.push(rounded, idle_event_t{++tag, true});
            pending.emplace_back(rounded, tag);
            if (random() % 500 == 0) {
                const std::int64_t limit = base - 2'000;
                queue.flush_until(limit);
                // The rest of an earlier flush lies in front of the newer pushes, so sorting again
                // still leaves equal times in push order.
                std::stable_sort(pending.begin(), pending.end(),
                                 [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
                // Finds the first time above the limit. Events exactly at the limit count as
                // handed on, as flush_until includes them.
                auto split = std::find_if(pending.begin(), pending.end(),
                                          [&](const auto& p) { return std::get<0>(p) > limit; });
                expected.insert(expected.end(), pending.begin(), split);
                pending.erase(pending.begin(), split);
                // Comparing the counts after each flush catches an event handed on too early or
                // too late near the flush that caused it, before the full comparison at the end.
                ASSERT_EQ(queue.queued_count(), pending.size());
            }
        }
        queue.flush_all();
        std::stable_sort(pending.begin(), pending.end(),
                         [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        expected.insert(expected.end(), pending.begin(), pending.end());
        std::vector<std::tuple<std::int64_t, std::uint32_t>> actual;
        for (const auto& s : consumer.seen) {
            // The tags rise with every push, so comparing them with the times also checks the
            // order among equal times.
            actual.emplace_back(s.timestamp, s.tag);
        }
        ASSERT_EQ(actual, expected) << "round " << round;
        EXPECT_EQ(queue.queued_count(), 0u);
        EXPECT_EQ(queue.bucket_count(), 0u);
    }
}

TEST(vm_event_queue, producers_pushing_in_turn_come_out_merged_with_ties_in_push_order)
{
    // Each producer pushes an ascending run up to the round's limit, one producer after another, as
    // the CPUs of a machine do; times collide across producers and runs straddle bucket edges.
    // Counts of producers cover one run, an odd run left over at every merge pass, and many runs.
    std::mt19937_64 random(20261216);
    for (const std::uint32_t producers : {1u, 2u, 3u, 5u, 8u, 13u}) {
        recording_consumer_t consumer;
        queue_t queue(consumer);
        std::vector<std::tuple<std::int64_t, std::uint32_t>> pushed;
        // Every producer starts just below the edge at 1'000'000, so the first runs cross from one
        // bucket into the next.
        std::vector<std::int64_t> next(producers, 999'000);
        std::uint32_t tag = 0;
        // Seven rounds, with limits from 1'400'000 to 3'800'000.
        for (std::int64_t limit = 1'400'000; limit <= 4'000'000; limit += 400'000) {
            for (std::uint32_t p = 0; p < producers; ++p) {
                // The loop leaves each producer's next time above the limit. The flush stays
                // 700'000 behind it, so no later push can fall below a time already handed on.
                while (next[p] <= limit) {
                    queue.push(next[p], idle_event_t{++tag, true});
                    pushed.emplace_back(next[p], tag);
                    // Steps of 0 repeat a time within the run; a coarse grid makes runs collide.
                    next[p] += static_cast<std::int64_t>(random() % 4) * 5'000;
                }
            }
            // Flushing behind the pushes leaves part of each bucket queued, sorted.
            queue.flush_until(limit - 700'000);
        }
        queue.flush_all();
        // No push comes in below what was flushed, so a single stable sort of everything pushed
        // gives the right order in spite of the flushes in between.
        std::stable_sort(pushed.begin(), pushed.end(),
                         [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        std::vector<std::tuple<std::int64_t, std::uint32_t>> actual;
        for (const auto& s : consumer.seen) {
            actual.emplace_back(s.timestamp, s.tag);
        }
        ASSERT_EQ(actual, pushed) << producers << " producers";
    }
}

/// A handler that pushes into, or flushes, the queue handing it an event.
struct reentrant_consumer_t;
using reentrant_queue_t = vm_event_queue_t<event_t, reentrant_consumer_t, 1'000'000, 1'000'000>;

// Calls back into the queue while that queue is handing it an event. The action picks which
// forbidden call is made.
struct reentrant_consumer_t {
    enum class action_t { push, flush_until, flush_all } action;
    std::vector<std::string> texts;

    void handle(const reentrant_queue_t::visit_t& visit, annotation_bookmark_event_t<task_id_t>& event)
    {
        // Each of these calls is refused with an exception that leaves the handler before the text
        // is recorded. An entry in texts would therefore mean that the queue had accepted the
        // call.
        switch (action) {
        case action_t::push:
            // Into the bucket being handed on, whose one entry fills its room.
            visit.queue->push(visit.timestamp + 1, annotation_bookmark_event_t<task_id_t>{std::nullopt, 2, "pushed"});
            break;
        case action_t::flush_until: visit.queue->flush_until(visit.timestamp); break;
        case action_t::flush_all: visit.queue->flush_all(); break;
        }
        // Still the payload it was handed.
        texts.push_back(event.text);
    }
    // Other kinds are ignored, so an idle event never triggers the action.
    template <class Payload>
    void handle(const reentrant_queue_t::visit_t&, Payload&)
    {
    }
};

TEST(vm_event_queue, a_handler_that_pushes_or_flushes_is_an_assertion_failure)
{
    using action_t = reentrant_consumer_t::action_t;
    struct case_t {
        action_t action;
        const char* message;
    };
    const std::vector<case_t> cases{
        {action_t::push, "Event pushed while the queue hands events on"},
        {action_t::flush_until, "Queue flushed while it hands events on"},
        {action_t::flush_all, "Queue flushed while it hands events on"},
    };
    // The same whether the event was queued and flushed or handed on at once.
    for (const bool at_once : {false, true}) {
        for (const auto& c : cases) {
            reentrant_consumer_t consumer{c.action, {}};
            reentrant_queue_t queue(consumer);
            // Made anew for each case, because a push moves the text out of it.
            annotation_bookmark_event_t<task_id_t> event{std::nullopt, 1, "a text too long to sit in the string"};
            try {
                if (at_once) {
                    queue.hand_on_now(10, event);
                } else {
                    queue.push(10, std::move(event));
                    queue.flush_all();
                }
                ADD_FAILURE() << c.message;
            } catch (const assertion_failure_t& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
            EXPECT_TRUE(consumer.texts.empty()) << c.message;
            // The one counted event is the one being handed on; the push from inside the handler
            // added nothing.
            EXPECT_EQ(queue.sequence(), 1u) << "nothing was queued: " << c.message;
            // The queue takes events again once the failed hand-on is over.
            consumer.action = action_t::push;
            // The exception passed through the queue, so this push works only if the busy mark was
            // cleared on the way out.
            queue.push(20, idle_event_t{});
            EXPECT_EQ(queue.sequence(), 2u);
        }
    }
}

/// Registers that count how many of them are alive, so a test sees every payload destroyed once.
struct counted_registers_t {
    // Every constructor adds one and the destructor takes one off. A moved-from object still
    // counts until it is destroyed, and assignments change nothing because both objects already
    // exist. The count is shared by all queues, so each case has to begin and end at 0.
    static inline int alive = 0;
    counted_registers_t() { ++alive; }
    counted_registers_t(const counted_registers_t&) { ++alive; }
    counted_registers_t(counted_registers_t&&) noexcept { ++alive; }
    counted_registers_t& operator=(const counted_registers_t&) = default;
    counted_registers_t& operator=(counted_registers_t&&) noexcept = default;
    ~counted_registers_t() { --alive; }
};

using counted_event_t = basic_event_variant_t<counted_registers_t>;
using counted_backtrace_t = thread_backtrace_event_t<task_id_t, counted_registers_t>;

struct counting_consumer_t;
using counting_queue_t = vm_event_queue_t<counted_event_t, counting_consumer_t, 1'000'000, 1'000'000>;

struct counting_consumer_t {
    std::vector<std::uint32_t> cpus;
    /// The handler fails at this cpu number.
    std::uint32_t fail_at = 0xFFFFFFFFu;

    void handle(const counting_queue_t::visit_t&, counted_backtrace_t& event)
    {
        // Fails before recording, so cpus lists just the events whose handler finished.
        if (event.cpu == fail_at) {
            throw std::runtime_error("handler failed");
        }
        cpus.push_back(event.cpu);
    }
    template <class Payload>
    void handle(const counting_queue_t::visit_t&, Payload&)
    {
    }
};

// The cpu number doubles as the event's tag.
counted_backtrace_t counted_sample(std::uint32_t cpu)
{
    return counted_backtrace_t{sample_classification_t::timer, 0, cpu, {}, {1, 2, 3}, {}, {}};
}

TEST(vm_event_queue, every_payload_is_destroyed_once_however_it_was_pushed_or_left)
{
    enum class push_t { payload, const_payload, boxed };
    enum class end_t { flushed, left_queued, handler_failed };
    // Three ways to push a payload and three ways for it to end give nine cases: taken over,
    // copied from a const object or already boxed, and then handed on, left in the queue or met by
    // a failing handler.
    for (const push_t push : {push_t::payload, push_t::const_payload, push_t::boxed}) {
        for (const end_t end : {end_t::flushed, end_t::left_queued, end_t::handler_failed}) {
            const std::string name = "push " + std::to_string(static_cast<int>(push)) + " end " +
                                     std::to_string(static_cast<int>(end));
            ASSERT_EQ(counted_registers_t::alive, 0) << name;
            {
                counting_consumer_t consumer;
                // The default is a number that no event here uses, so the handler fails in one of
                // the three endings only.
                consumer.fail_at = end == end_t::handler_failed ? 3 : 0xFFFFFFFFu;
                counting_queue_t queue(consumer);
                // Out of order within one bucket, so the flush sorts and keeps a sorted rest.
                for (const std::uint32_t cpu : {4u, 1u, 3u, 2u}) {
                    const std::int64_t t = 1'000'000 + cpu * 100;
                    switch (push) {
                    case push_t::payload: queue.push(t, counted_sample(cpu)); break;
                    case push_t::const_payload: {
                        // The queue has to copy this sample. The local original is destroyed at
                        // the end of the block and must not be counted below.
                        const counted_backtrace_t sample = counted_sample(cpu);
                        queue.push(t, sample);
                        break;
                    }
                    case push_t::boxed:
                        queue.push(t, counted_event_t(std::make_unique<counted_backtrace_t>(counted_sample(cpu))));
                        break;
                    }
                }
                // All temporaries are gone, so exactly the four queued payloads are alive.
                EXPECT_EQ(counted_registers_t::alive, 4) << name;
                try {
                    // The limit 1'000'200 hands on 1 and 2 and leaves two payloads. The limit
                    // 1'000'300 also reaches 3, where the failing handler throws, and otherwise
                    // leaves just 4.
                    queue.flush_until(end == end_t::left_queued ? 1'000'200 : 1'000'300);
                    // Reached only when no exception came out, which would be wrong for the
                    // failing handler. The catch block checks the opposite.
                    EXPECT_NE(end, end_t::handler_failed) << name;
                } catch (const std::runtime_error&) {
                    EXPECT_EQ(end, end_t::handler_failed) << name;
                }
                if (end == end_t::flushed) {
                    EXPECT_EQ(consumer.cpus, (std::vector<std::uint32_t>{1, 2, 3})) << name;
                    EXPECT_EQ(counted_registers_t::alive, 1) << name;
                    queue.flush_all();
                    EXPECT_EQ(consumer.cpus, (std::vector<std::uint32_t>{1, 2, 3, 4})) << name;
                    EXPECT_EQ(counted_registers_t::alive, 0) << name;
                } else if (end == end_t::left_queued) {
                    EXPECT_EQ(counted_registers_t::alive, 2) << name;
                }
            }
            // The queue is destroyed by now and must have taken any remaining payloads with it,
            // including those left after the handler threw.
            EXPECT_EQ(counted_registers_t::alive, 0) << name;
        }
    }
}

TEST(vm_event_queue, blocks_of_handed_on_payloads_serve_later_pushes_until_flush_all_lets_go)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // The times run from 0 to 999'000, so all thousand events share one bucket and each holds one
    // pool block.
    for (std::uint32_t i = 0; i < 1'000; ++i) {
        queue.push(static_cast<std::int64_t>(i) * 1'000, idle_event_t{i, true});
    }
    EXPECT_EQ(queue.pool().blocks_in_use(), 1'000u);
    const std::size_t slabs = queue.pool().slab_count();
    EXPECT_GE(slabs, 1u);
    queue.flush_until(999'000);
    // Every payload has gone back to the pool, although the queue was emptied by flush_until and
    // not by flush_all.
    EXPECT_EQ(queue.pool().blocks_in_use(), 0u);
    for (std::uint32_t i = 0; i < 1'000; ++i) {
        // Another kind is pushed this time, to show that blocks belong to a size and not to a
        // type.
        queue.push(1'000'000 + static_cast<std::int64_t>(i), thread_exit_event_t<task_id_t>{{1, true, i}});
    }
    // Both kinds fit the same block size, so the handed-on blocks took the new payloads.
    EXPECT_EQ(queue.pool().slab_count(), slabs);
    queue.flush_all();
    EXPECT_EQ(consumer.seen.size(), 2'000u);
    EXPECT_EQ(queue.pool().blocks_in_use(), 0u);
    // With no block in use, flush_all has let the slabs go as well.
    EXPECT_EQ(queue.pool().slab_count(), 0u);
}

TEST(vm_event_queue, a_bucket_grows_and_shrinks_by_chunks_that_later_buckets_reuse)
{
    recording_consumer_t consumer;
    queue_t queue(consumer);
    // One bucket of many chunks, in order, flushed in pieces that end inside chunks.
    for (std::uint32_t i = 0; i < 500; ++i) {
        queue.push(static_cast<std::int64_t>(i) * 10, idle_event_t{i, true});
    }
    // The number of chunks that 500 entries need, kept for comparison with the second bucket.
    const std::size_t chunks = queue.chunk_pool().blocks_in_use();
    EXPECT_GT(chunks, 1u);
    // With one event every ten units, a limit of 395 hands on the 40 events from 0 to 390. Both
    // 1'000 and 1'005 give 101, so the third flush finds nothing new, and 4'990 takes the last of
    // the 500.
    for (const std::int64_t limit : {395, 1'000, 1'005, 4'990}) {
        queue.flush_until(limit);
        const auto handed = static_cast<std::size_t>(limit / 10 + 1);
        ASSERT_EQ(consumer.seen.size(), handed) << limit;
        EXPECT_EQ(queue.queued_count(), 500u - handed) << limit;
        EXPECT_EQ(consumer.seen.back().tag, handed - 1) << limit;
    }
    EXPECT_EQ(queue.chunk_pool().blocks_in_use(), 0u);
    const std::size_t slabs = queue.chunk_pool().slab_count();

    // The next bucket, pushed backwards, is sorted by the flush and keeps its rest in fewer chunks.
    consumer.seen.clear();
    // The condition compares before it counts down, so i runs from 499 to 0 and each time is lower
    // than the one before.
    for (std::uint32_t i = 500; i-- > 0;) {
        queue.push(1'000'000 + static_cast<std::int64_t>(i) * 10, idle_event_t{i, true});
    }
    // Again 500 entries, so the same number of chunks, and the unchanged slab count shows that
    // they came from memory already held.
    EXPECT_EQ(queue.chunk_pool().blocks_in_use(), chunks);
    EXPECT_EQ(queue.chunk_pool().slab_count(), slabs);
    queue.flush_until(1'000'000 + 4'000);
    // Events 0 to 400 are at or below the limit, and 99 stay queued.
    ASSERT_EQ(consumer.seen.size(), 401u);
    EXPECT_LT(queue.chunk_pool().blocks_in_use(), chunks);
    EXPECT_FALSE(queue.any_unsorted());
    // Between the last two kept entries: the kept rest is a bucket to sort again.
    queue.push(1'000'000 + 4'985, idle_event_t{1'000, true});
    EXPECT_TRUE(queue.any_unsorted());
    queue.flush_all();
    std::vector<std::uint32_t> tags;
    for (const seen_t& s : consumer.seen) {
        tags.push_back(s.tag);
    }
    std::vector<std::uint32_t> expected(500);
    for (std::uint32_t i = 0; i < 500; ++i) {
        expected[i] = i;
    }
    // The late event at 4'985 falls between number 498 at 4'980 and number 499 at 4'990, so its
    // tag belongs just before the last one.
    expected.insert(expected.end() - 1, 1'000);
    EXPECT_EQ(tags, expected);
    EXPECT_EQ(queue.chunk_pool().blocks_in_use(), 0u);
    EXPECT_EQ(queue.chunk_pool().slab_count(), 0u);
}

/// Records the backtraces it is handed and where each one lived.
struct backtrace_consumer_t;
using backtrace_queue_t = vm_event_queue_t<event_t, backtrace_consumer_t, 1'000'000, 1'000'000>;
using test_backtrace_t = thread_backtrace_event_t<task_id_t, test_registers_t>;

// Besides the contents it notes the address of each payload and of its chain, which tells whether
// a payload was moved, boxed or read back into a shared object. The addresses are compared and
// never followed, since the memory may be gone after the handler returns.
struct backtrace_consumer_t {
    struct seen_backtrace_t {
        std::int64_t timestamp;
        std::uint32_t cpu;
        std::uint32_t tid;
        std::uint64_t pc;
        std::vector<std::uint64_t> chain;
        friend bool operator==(const seen_backtrace_t&, const seen_backtrace_t&) = default;
    };
    std::vector<seen_backtrace_t> seen;
    std::vector<const test_backtrace_t*> places;
    std::vector<const std::uint64_t*> chain_buffers;

    // The visit type is a template parameter because the tests use this consumer with queues of
    // different template arguments, and each queue has its own visit_t.
    template <class Visit>
    void handle(const Visit& visit, test_backtrace_t& event)
    {
        // The chain is copied here, before the last line of the handler moves it away.
        seen.push_back({visit.timestamp, event.cpu, event.task.tid, event.registers.pc, event.call_chain});
        places.push_back(&event);
        chain_buffers.push_back(event.call_chain.data());
        // The handler may take the payload's vectors.
        std::vector<std::uint64_t> taken = std::move(event.call_chain);
    }
    template <class Visit, class Payload>
    void handle(const Visit&, Payload&)
    {
    }
};

TEST(vm_event_queue, packed_payloads_come_back_whole_in_one_reused_object_and_boxed_ones_from_their_box)
{
    backtrace_consumer_t consumer;
    backtrace_queue_t queue(consumer);
    test_backtrace_t sample{sample_classification_t::timer, 0, 2, {0, false, 20}, {7, 8, 9}, {0x400}, {}};
    // Pushed as an lvalue, so the caller keeps the sample and can check it afterwards.
    queue.push(300, sample);
    auto boxed = std::make_unique<test_backtrace_t>(
        test_backtrace_t{sample_classification_t::timer, 0, 5, {0, false, 50}, {1}, {0x500}, {}});
    // The address is taken before the box is moved into the queue, to recognise the same object in
    // the handler.
    const test_backtrace_t* const box = boxed.get();
    queue.push(200, event_t(std::move(boxed)));
    queue.push(100, test_backtrace_t{sample_classification_t::timer, 0, 1, {0, false, 10}, {}, {0x100}, {}});
    // A chain of 300 words packs into 32 + 2400 = 2432 bytes, far more than the other samples. It
    // is read last, into the object that has just held a chain of 3.
    queue.push(400, test_backtrace_t{sample_classification_t::timer, 0, 3, {0, false, 30},
                                     std::vector<std::uint64_t>(300, 0xAB), {0x300}, {}});
    // Packing reads the pushed sample and leaves it as it was.
    EXPECT_EQ(sample.call_chain, (std::vector<std::uint64_t>{7, 8, 9}));
    queue.flush_all();
    using seen_t = backtrace_consumer_t::seen_backtrace_t;
    EXPECT_EQ(consumer.seen, (std::vector<seen_t>{{100, 1, 10, 0x100, {}},
                                                  {200, 5, 50, 0x500, {1}},
                                                  {300, 2, 20, 0x400, {7, 8, 9}},
                                                  {400, 3, 30, 0x300, std::vector<std::uint64_t>(300, 0xAB)}}));
    ASSERT_EQ(consumer.places.size(), 4u);
    // By time the boxed event is second. It must arrive in its own box, while the other three,
    // which were packed, share one object.
    EXPECT_EQ(consumer.places[1], box);
    EXPECT_EQ(consumer.places[0], consumer.places[2]);
    EXPECT_EQ(consumer.places[0], consumer.places[3]);
    EXPECT_EQ(queue.pool().blocks_in_use(), 0u);
}

TEST(vm_event_queue, payloads_move_in_as_they_are_until_the_queue_holds_enough_to_pack_them)
{
    using pack_from_two_queue_t = vm_event_queue_t<event_t, backtrace_consumer_t, 1'000'000, 1'000'000, 2>;
    backtrace_consumer_t consumer;
    pack_from_two_queue_t queue(consumer);
    std::vector<const std::uint64_t*> pushed_buffers;
    // Notes where each chain's buffer lies before the sample is moved in, so the test can tell
    // later whether that buffer itself reached the handler.
    const auto push = [&](std::int64_t time, std::uint32_t tag) {
        test_backtrace_t sample{sample_classification_t::timer, 0, tag, {0, false, tag},
                                std::vector<std::uint64_t>(5, tag), {0x100 + tag}, {}};
        pushed_buffers.push_back(sample.call_chain.data());
        queue.push(time, std::move(sample));
    };
    for (std::uint32_t tag = 0; tag < 4; ++tag) {
        // The times fall from 400 to 397, so the events leave in reverse order, with tag 3 first.
        // The first two pushes find fewer than two events queued and move in as they are; tags 2
        // and 3 find two or more and are packed.
        push(400 - static_cast<std::int64_t>(tag), tag);
    }
    queue.flush_all();
    // An empty queue takes payloads as they are again.
    push(500, 4);
    queue.flush_all();

    using seen_t = backtrace_consumer_t::seen_backtrace_t;
    std::vector<seen_t> expected;
    // The order in which the handler sees the tags. The index into places and chain_buffers
    // follows this order and not the order of the pushes.
    for (std::uint32_t tag : {3u, 2u, 1u, 0u, 4u}) {
        const std::int64_t time = tag == 4 ? 500 : 400 - static_cast<std::int64_t>(tag);
        expected.push_back({time, tag, tag, 0x100 + tag, std::vector<std::uint64_t>(5, tag)});
    }
    EXPECT_EQ(consumer.seen, expected);
    ASSERT_EQ(consumer.places.size(), 5u);
    // Tags 0 and 1 came with their own buffers, each in a block of its own; 2 and 3 were packed
    // and read back into the one reused object.
    EXPECT_EQ(consumer.chain_buffers[3], pushed_buffers[0]);
    // The third event seen is tag 1, whose own buffer came through. The first and second are tags
    // 3 and 2, which were packed and so share one object.
    EXPECT_EQ(consumer.chain_buffers[2], pushed_buffers[1]);
    EXPECT_NE(consumer.places[2], consumer.places[3]);
    EXPECT_EQ(consumer.places[0], consumer.places[1]);
    EXPECT_NE(consumer.places[0], consumer.places[2]);
    // The queue was empty again when tag 4 was pushed, so its buffer arrives untouched as well.
    EXPECT_EQ(consumer.chain_buffers[4], pushed_buffers[4]);
    EXPECT_EQ(queue.pool().blocks_in_use(), 0u);
}

}

/// Takes backtraces as the bytes of its own flat codec (the chain's words after the task's
/// thread) and notes what they held; other kinds come as themselves.
struct flat_consumer_t {
    template <class Payload>
    struct flat_codec_t {
        // True for backtraces only. The other kinds have no size or write here and take the
        // queue's ordinary path.
        static constexpr bool flat = std::is_same_v<Payload, test_backtrace_t>;
        // One word for the thread and one for each chain entry, so a chain of 3 takes 32 bytes.
        // The length is not stored, because handle_flat is told the size.
        static std::size_t size(const test_backtrace_t& payload) { return 8 + payload.call_chain.size() * 8; }
        static void write(const test_backtrace_t& payload, std::byte* out)
        {
            const std::uint64_t tid = payload.task.tid;
            std::memcpy(out, &tid, 8);
            if (!payload.call_chain.empty()) {
                std::memcpy(out + 8, payload.call_chain.data(), payload.call_chain.size() * 8);
            }
        }
    };

    template <class Payload, class Visit>
    void handle_flat(const Visit& visit, const std::byte* bytes, std::size_t size)
    {
        static_assert(std::is_same_v<Payload, test_backtrace_t>);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % payload_pool_t::granule, 0u);
        // Recovers the chain's length from the size: 1608 bytes less the 8 for the thread give 200
        // words.
        std::vector<std::uint64_t> words((size - 8) / 8);
        std::uint64_t tid = 0;
        std::memcpy(&tid, bytes, 8);
        if (!words.empty()) {
            std::memcpy(words.data(), bytes + 8, words.size() * 8);
        }
        seen.push_back({visit.timestamp, "flat", tid, words});
    }
    // Backtraces that were packed or boxed arrive here as objects, noted as "object" to tell them
    // from flat ones.
    template <class Visit>
    void handle(const Visit& visit, test_backtrace_t& event)
    {
        seen.push_back({visit.timestamp, "object", event.task.tid, event.call_chain});
    }
    template <class Visit, class Payload>
    void handle(const Visit& visit, Payload&)
    {
        seen.push_back({visit.timestamp, "other", 0, {}});
    }

    struct seen_t {
        std::int64_t timestamp;
        std::string how;
        std::uint64_t tid;
        std::vector<std::uint64_t> chain;
        friend bool operator==(const seen_t&, const seen_t&) = default;
    };
    std::vector<seen_t> seen;
};

TEST(vm_event_queue, a_consumer_with_a_flat_codec_gets_its_bytes_and_the_pushed_payload_keeps_its_buffers)
{
    using queue_t = vm_event_queue_t<event_t, flat_consumer_t, 1'000'000, 1'000'000, 3>;
    // This queue packs from three queued events on, as its last template argument says. Below that
    // number a backtrace is written with the consumer's flat codec instead.
    flat_consumer_t consumer;
    queue_t queue(consumer);
    const auto backtrace = [](std::uint32_t tid, std::vector<std::uint64_t> chain) {
        return test_backtrace_t{sample_classification_t::timer, 0, 0, {0, false, tid}, std::move(chain), {}, {}};
    };
    test_backtrace_t reused = backtrace(1, {10, 11, 12});
    const std::uint64_t* const buffer = reused.call_chain.data();
    queue.push(300, std::move(reused));
    // Written flat at the push: the moved-from payload still holds its chain, in its own buffer.
    EXPECT_EQ(reused.call_chain, (std::vector<std::uint64_t>{10, 11, 12}));
    EXPECT_EQ(reused.call_chain.data(), buffer);
    queue.push(100, backtrace(2, {}));
    queue.push(200, idle_event_t{1, true});
    // From three queued on, packing wins, and a boxed event keeps its box.
    queue.push(150, backtrace(3, {30}));
    // This one was already boxed by the caller, so it comes out as an object even though a flat
    // codec exists for its type.
    queue.push(50, event_t(std::make_unique<test_backtrace_t>(backtrace(4, {40, 41}))));
    queue.flush_until(250);
    // The flush left only the event at 300 queued, which is below three, so this backtrace is
    // written flat again.
    queue.push(400, backtrace(5, std::vector<std::uint64_t>(200, 5)));
    queue.flush_all();

    using seen_t = flat_consumer_t::seen_t;
    // Sorted by time. The entries at 50 and 150 are objects, one boxed and one packed; the
    // backtraces at 100, 300 and 400 came as flat bytes.
    const std::vector<seen_t> expected = {
        {50, "object", 4, {40, 41}}, {100, "flat", 2, {}},           {150, "object", 3, {30}},
        {200, "other", 0, {}},       {300, "flat", 1, {10, 11, 12}}, {400, "flat", 5, std::vector<std::uint64_t>(200, 5)},
    };
    EXPECT_EQ(consumer.seen, expected);
    EXPECT_EQ(queue.pool().blocks_in_use(), 0u);
}

}
