/*
 * Checks two promises of the event batch: its byte count includes the buffers its payloads own,
 * and its counter runs come back unchanged on replay. For the second, a recorder turns each value
 * into a line of text, either from stretches or from whole runs. The lines are compared with those
 * of the run noted directly, without a batch in between, so a lost, reordered or altered value
 * shows as a text difference.
 */
#include "zqcformat/pass_two/event_batch.hpp"

#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/events/thread_events.hpp"
#include "zqcformat/pass_two/event_variant.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using batch_t = event_batch_t<event_variant_t>;

// A payload moved in keeps its buffers: their room counts towards the batch's, or batches of
// images and maps would be handed on only after holding hundreds of MiB.
TEST(event_batch, counts_the_buffers_of_payloads_moved_in)
{
    // One MiB is far above the batch's own bookkeeping, so a buffer left out of the count cannot
    // be hidden by it.
    constexpr std::size_t large = std::size_t{1} << 20;
    struct case_t {
        std::string name;
        std::function<void(batch_t&)> add;
    };
    // The payloads own their large buffer in different ways, as a byte vector or a string, and the
    // warning enters through add_warning instead of add; each route has to do its own counting.
    const std::vector<case_t> cases{
        {"an image",
         [](batch_t& batch) {
             annotation_visual_event_t<task_id_t> visual{{1, true, 1}, "frame", std::vector<std::byte>(large)};
             batch.add(10, visual);
         }},
        {"a process's maps",
         [](batch_t& batch) {
             thread_linux_maps_event_t<task_id_t> maps{{1, true, 1}, std::string(large, 'm')};
             batch.add(10, maps);
         }},
        {"a long text",
         [](batch_t& batch) {
             annotation_text_event_t<task_id_t> text;
             text.text = std::string(large, 't');
             batch.add(10, text);
         }},
        {"a producer's warning",
         [](batch_t& batch) {
             batch.add_warning({"title", corvane::analysis::warning_category_t::misc,
                                corvane::analysis::warning_severity_t::low, std::string(large, 'w')});
         }},
    };
    for (const case_t& c : cases) {
        batch_t batch;
        c.add(batch);
        EXPECT_GE(batch.bytes(), large) << c.name;
        // The upper bound catches a buffer counted twice: that would give 2097152 bytes, while the
        // limit is 1048576 + 4096 = 1052672.
        EXPECT_LT(batch.bytes(), large + 4096) << c.name;
    }
}


/// Notes a run's values as their time, core, task, counter and value, with where a stretch begins
/// when it gets stretches.
template <bool Stretches>
struct run_recorder_t {
    // Empty because the recorder's handlers ignore the queue pointer; the type is there for
    // visit_t to point to.
    struct queue_t {};
    struct visit_t {
        std::int64_t timestamp;
        queue_t* queue;
    };
    struct sink_t {
        db::capture_warnings_t table;
        db::capture_warnings_t& warnings() noexcept { return table; }
    };

    std::vector<std::string> lines;
    std::vector<std::size_t> stretch_sizes;

    void note(std::int64_t t, const counter_event_t<task_id_t>& e)
    {
        // The line spells out every field that can differ. A missing core or task prints as a
        // dash, a task as pid/pid_valid/tid, and the key is preceded by its place in the variant,
        // so key 9 of one counter table does not read like key 9 of another.
        lines.push_back(std::to_string(t) + " core " + (e.core ? std::to_string(*e.core) : "-") + " task "
                        + (e.task ? std::to_string(e.task->pid) + "/" + std::to_string(e.task->pid_valid) + "/"
                                        + std::to_string(e.task->tid)
                                  : "-")
                        + " key " + std::to_string(e.counter.index()) + ":"
                        + std::to_string(std::visit([](auto key) { return key.value; }, e.counter)) + " = "
                        + std::to_string(e.value));
    }

    // The requires clause takes this handler away from run_recorder_t<false>, which then has just
    // handle_run to receive counters. The two instantiations thus stand for the two kinds of
    // consumer a batch has to serve.
    template <class Queue>
    void handle_counter_stretch(Queue* /*queue*/, const counter_stretch_t& stretch)
        requires Stretches
    {
        // The size is noted before the values, so a test can check where the batch cut the run as
        // well as what it delivered.
        stretch_sizes.push_back(stretch.readings.size());
        for (const counter_reading_t& reading : stretch.readings) {
            // A reading holds what is its own; stretch.event puts the shared core and task back to
            // make a full event, and the time comes from the stretch.
            note(stretch.timestamp, stretch.event(reading));
        }
    }

    template <class Queue>
    void handle_run(Queue* /*queue*/, std::span<timed_counter_event_t>& run)
    {
        for (const timed_counter_event_t& element : run) {
            note(element.timestamp, element.event);
        }
    }

    // Accepts and drops other payloads, such as the context switch between two runs, so the
    // recorded lines hold counter values alone.
    template <class Visit, class Payload>
    void handle(const Visit& /*visit*/, Payload& /*payload*/)
    {
    }
    sink_t& sink() noexcept { return sink_; }
    sink_t sink_;
};

// A run travels as stretches of shared time, core and task: whatever of them changes along it,
// and whichever way the consumer takes it, it reads back as it was added, in order.
TEST(event_batch, hands_counter_runs_back_as_they_were_added)
{
    const auto value = [](std::int64_t t, std::optional<device_no_t> core, std::optional<task_id_t> task,
                          counter_key_t key, std::uint64_t v) {
        return timed_counter_event_t{t, counter_event_t<task_id_t>{core, task, key, v}};
    };
    // The other two tasks each differ from this one in a single field, the tid or pid_valid, so a
    // comparison that skips a field would merge stretches that must stay apart.
    const task_id_t app{40, true, 41};
    const task_id_t other_thread{40, true, 42};
    const task_id_t no_process{40, false, 41};
    struct case_t {
        std::string name;
        std::vector<timed_counter_event_t> run;
        // The expected length of each stretch, in order; the lengths add up to the size of the
        // run. A new counter key does not start a stretch, but a change of time, core or task
        // does.
        std::vector<std::size_t> stretches;
    };
    const std::vector<case_t> cases{
        {"one block of one core",
         {value(5, 1, std::nullopt, capture_counter_key_t{3}, 7), value(5, 1, std::nullopt, capture_counter_key_t{4}, 0),
          value(5, 1, std::nullopt, capture_counter_key_t{5}, ~std::uint64_t{0})},
         {3}},
        {"the core changes, then goes",
         {value(5, 0, std::nullopt, capture_counter_key_t{3}, 1), value(5, 1, std::nullopt, capture_counter_key_t{3}, 2),
          value(5, 1, std::nullopt, capture_counter_key_t{4}, 3), value(5, std::nullopt, std::nullopt, capture_counter_key_t{3}, 4)},
         {1, 2, 1}},
        {"tasks in between, told apart by every field",
         {value(5, std::nullopt, std::nullopt, capture_counter_key_t{3}, 1), value(5, std::nullopt, app, capture_counter_key_t{3}, 2),
          value(5, std::nullopt, app, capture_counter_key_t{4}, 3), value(5, std::nullopt, other_thread, capture_counter_key_t{3}, 4),
          value(5, std::nullopt, no_process, capture_counter_key_t{3}, 5), value(5, 0, no_process, capture_counter_key_t{3}, 6),
          value(5, std::nullopt, std::nullopt, capture_counter_key_t{3}, 7)},
         {1, 2, 1, 1, 1, 1}},
        {"the time rises, keys of every table",
         {value(5, 2, std::nullopt, annotation_counter_key_t{9}, 1), value(5, 2, std::nullopt, atrace_counter_key_t{9}, 2),
          value(6, 2, std::nullopt, tracepoint_counter_key_t{9}, 3), value(6, 2, std::nullopt, capture_counter_key_t{9}, 4),
          value(7, 2, std::nullopt, capture_counter_key_t{9}, 5)},
         {2, 2, 1}},
    };
    for (const case_t& c : cases) {
        // The reference: the run is noted straight from its values, without passing through a
        // batch.
        run_recorder_t<false> expected;
        std::vector<timed_counter_event_t> copy = c.run;
        // handle_run takes its span by non-const reference, so it needs a named span over a
        // mutable copy; the case itself is const.
        std::span<timed_counter_event_t> whole(copy);
        // The cast gives the template a pointer type to deduce Queue from, which a bare nullptr
        // would not.
        expected.handle_run(static_cast<int*>(nullptr), whole);

        // Where the stretches begin, as the decoder of a counter block says.
        std::vector<std::size_t> starts;
        // A running sum turns lengths into start positions: {1, 2, 1} gives 0, 1 and 3.
        for (std::size_t at = 0; const std::size_t size : c.stretches) {
            starts.push_back(at);
            at += size;
        }
        // A sample and a second run after it: each record keeps its place.
        const auto replay = [&c](auto& recorder, std::span<const std::size_t> stretch_starts) {
            batch_t batch;
            batch.add_counter_run(c.run, stretch_starts);
            // Stands between the two runs so that they cannot be joined. Its time, 7, may be later
            // than that of the run after it, which shows that replay follows the order of adding
            // and does not sort by time.
            thread_context_switch_event_t<task_id_t> change{{1, true, 1}, 0, 0};
            batch.add(7, change);
            // Added without stretch starts in both rounds, and expected back as a stretch of its
            // own with one value.
            batch.add_counter_run(std::span(c.run).first(1), {});
            batch.replay(recorder);
            // Replay also uses the batch up: it has to be empty afterwards.
            EXPECT_TRUE(batch.empty()) << c.name;
        };
        std::vector<std::size_t> sizes = c.stretches;
        sizes.push_back(1);
        std::vector<std::string> twice = expected.lines;
        twice.push_back(expected.lines.front());
        // With the starts told, the batch is given the cuts; without them it has to find the same
        // ones from the values. Lines and stretch sizes must agree either way.
        for (const bool told : {false, true}) {
            run_recorder_t<true> stretches;
            run_recorder_t<false> runs;
            replay(stretches, told ? std::span<const std::size_t>(starts) : std::span<const std::size_t>());
            replay(runs, told ? std::span<const std::size_t>(starts) : std::span<const std::size_t>());
            EXPECT_EQ(stretches.lines, twice) << c.name << (told ? ", stretches told" : "");
            EXPECT_EQ(runs.lines, twice) << c.name << (told ? ", stretches told" : "");
            EXPECT_EQ(stretches.stretch_sizes, sizes) << c.name << (told ? ", stretches told" : "");
        }
    }
}

}
}
