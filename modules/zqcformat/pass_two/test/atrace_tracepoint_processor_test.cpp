/*
 * Sends atrace marker strings through the processor and checks the events that reach the queue.
 * The fixture chains processor, enqueuer and recording queue, so a marker that is dropped shows as
 * a missing entry. The queue is turned into text lines, which lets the table of cases state whole
 * event sequences, with order, time, task and fields, as plain strings. Further tests look at the
 * counter key map, at a task without a pid and at the colour function.
 */
#include "zqcformat/pass_two/atrace_tracepoint_processor.hpp"

#include "perf_pass_two_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using lines_t = std::vector<std::string>;

// Gives "pid/tid" in decimal, with "-" for the pid when pid_valid is false, whatever number the
// pid field holds. Pid 0 marked not valid with tid 9 gives "-/9", so it can't be mistaken for a
// real pid 0.
std::string text_of(const task_id_t& task)
{
    return (task.pid_valid ? std::to_string(task.pid) : std::string("-")) + "/" + std::to_string(task.tid);
}

/// Every queued event as one line: "time kind fields".
lines_t describe(const testing::recording_queue_t& queue)
{
    lines_t lines;
    for (const auto& entry : queue.entries) {
        std::ostringstream out;
        // The time goes out before std::hex takes effect, so it reads in decimal while the colours
        // after it read in hex: 0x4000000 appears as "4000000". The tasks are not touched by this,
        // as text_of formats them with std::to_string.
        out << entry.time << std::hex;
        std::visit(
            [&](const auto& boxed) {
                using event_t = std::remove_cvref_t<decltype(*boxed)>;
                // The variant holds handles to the events, so the type to branch on is that of the
                // dereferenced value, with const and reference stripped.
                const event_t& e = *boxed;
                if constexpr (std::is_same_v<event_t, annotation_text_flame_push_event_t<task_id_t>>) {
                    out << " push " << text_of(e.task) << " " << e.colour << " " << e.group_name << " '" << e.text << "'";
                } else if constexpr (std::is_same_v<event_t, annotation_text_flame_pop_event_t<task_id_t>>) {
                    out << " pop " << text_of(e.task) << " " << e.group_name;
                } else if constexpr (std::is_same_v<event_t, annotation_text_async_begin_event_t<task_id_t>>) {
                    // The cookie is switched to decimal and the colour back to hex. Without the
                    // first switch cookie 4294967295 would come out as "ffffffff".
                    out << " begin " << text_of(e.task) << std::dec << " " << e.cookie << std::hex << " " << e.colour
                        << " " << e.group_name << " '" << e.text << "'";
                } else if constexpr (std::is_same_v<event_t, annotation_text_async_end_event_t<task_id_t>>) {
                    out << " end " << text_of(e.task) << std::dec << " " << e.cookie << " " << e.group_name;
                } else if constexpr (std::is_same_v<event_t, counter_event_t<task_id_t>>) {
                    // The index tells which alternative of the key variant is set, so a key 0 of
                    // one kind can't pass for a key 0 of another. The value is cast to a signed
                    // 64-bit number so that -3 reads as "-3".
                    out << std::dec << " counter " << (e.task ? text_of(*e.task) : "none")
                        << (e.core ? " core" : "") << " kind " << e.counter.index() << " key "
                        << std::visit([](auto k) { return k.value; }, e.counter) << " value "
                        << static_cast<std::int64_t>(e.value);
                } else {
                    // An event of another kind still yields a line. It matches no expected text,
                    // so the comparison fails instead of passing over the event.
                    out << " unexpected kind";
                }
            },
            entry.event);
        lines.push_back(out.str());
    }
    return lines;
}

// Members are initialised in the order they are declared, and the enqueuer is built from the three
// above it and the processor from the enqueuer and the counters. Moving one of them below its user
// would hand over an object that isn't constructed yet.
struct fixture_t {
    state::timestamp_mapper_t mapper;
    testing::recording_queue_t queue;
    db::capture_warnings_t warnings;
    pass_two_enqueuer_t enqueuer{mapper, queue, warnings};
    atrace_counter_key_mapper_t counters;
    atrace_tracepoint_processor_t processor{enqueuer, counters};

    /// Each marker of the task 77/78, at 10, 20, ...
    lines_t run(const std::vector<std::string_view>& markers)
    {
        std::int64_t t = 0;
        for (const std::string_view marker : markers) {
            // Time advances for dropped markers too, so an event's time tells which marker made
            // it: a line starting with 30 comes from the third marker.
            t += 10;
            processor.process(static_cast<state::delta_timestamp_t>(t), 77, true, 78, marker);
        }
        // The whole queue is described, so a second run on the same fixture would also return the
        // events of the first.
        return describe(queue);
    }
};

TEST(atrace_tracepoint_processor, turns_each_marker_kind_into_its_event_and_drops_malformed_ones)
{
    struct case_t {
        const char* name;
        std::vector<std::string_view> markers;
        lines_t events;
    };
    // The pid in a marker has to be a number that fits a signed 32-bit integer, yet it doesn't
    // reach the event, which shows 77/78 throughout. 2147483647 would be the largest such pid, so
    // 2147483648 drops its marker. For ends of the "E" kind, the text after the '|' isn't needed.
    const std::vector<case_t> cases = {
        {"a begin keeps every '|' of its name and carries the caller's task",
         {"B|1234|inflate|view"},
         {"10 push 77/78 4000000 Android Flamechart 'inflate|view'"}},
        {"a begin's pid may be signed", {"B|-1|draw", "B|+1|draw"},
         {"10 push 77/78 1000000 Android Flamechart 'draw'", "20 push 77/78 1000000 Android Flamechart 'draw'"}},
        {"a begin with an empty name", {"B|1|"}, {"10 push 77/78 3000000 Android Flamechart ''"}},
        {"pids that are no number", {"B||draw", "B|12a|draw", "B|+-1|draw", "B|2147483648|draw", "B| 1|draw"}, {}},
        {"ends with and without fields", {"E", "E|1234", "E|", "Ex", "Ex|1"},
         {"10 pop 77/78 Android Flamechart", "20 pop 77/78 Android Flamechart", "30 pop 77/78 Android Flamechart"}},
        {"an asynchronous slice by cookie; the end's name does not matter", {"S|1234|load|7", "F|1234|other|7"},
         {"10 begin 77/78 7 3000000 Android Async 'load'", "20 end 77/78 7 Android Async"}},
        {"an asynchronous name runs to the last '|'", {"S|1|a|b|+4294967295"},
         {"10 begin 77/78 4294967295 3000000 Android Async 'a|b'"}},
        {"cookies that are no unsigned 32-bit number, and too few fields",
         {"S|1234|load|-7", "S|1234|load", "S|1234|load|", "S|1234|load|4294967296", "F|1234|load|x", "F|1234|7"},
         {}},
        {"counters get keys in order of first sight",
         {"C|1234|queued|42", "C|1234|queued|-3", "C|1234|dropped|5", "C|1234|queued|+9223372036854775807"},
         {"10 counter 77/78 kind 1 key 0 value 42", "20 counter 77/78 kind 1 key 0 value -3",
          "30 counter 77/78 kind 1 key 1 value 5", "40 counter 77/78 kind 1 key 0 value 9223372036854775807"}},
        {"a counter's value is after the last '|'", {"C|1234|a|b|9"}, {"10 counter 77/78 kind 1 key 0 value 9"}},
        {"counters without a name or a value",
         {"C|1234||5", "C|1234|queued|", "C|1234|queued", "C|1234|queued|9223372036854775808", "C|1234|q|1.5"}, {}},
        {"other types and a first '|' out of place",
         {"", "X|1|a", "b|1|a", "B1234|x", "B|", "B|1", "BB|1|a", "|B|1|a"}, {}},
    };
    for (const case_t& c : cases) {
        // A new fixture per case starts with an empty queue and no counter names, so the first
        // counter seen gets key 0 again.
        fixture_t f;
        EXPECT_EQ(f.run(c.markers), c.events) << c.name;
    }
}

TEST(atrace_tracepoint_processor, only_well_formed_counters_take_a_key)
{
    fixture_t f;
    // "bad" has no numeric value and the third marker has no name, so neither may use up a key. If
    // keys were given before these checks, "first" would get 1 instead of 0. The repeated "first"
    // at the end finds its key and adds none.
    f.run({"C|1|bad|x", "C|1|first|1", "C|1||2", "C|1|second|3", "C|1|first|4"});
    EXPECT_EQ(f.counters.names(), (std::map<std::uint32_t, std::string>{{0, "first"}, {1, "second"}}));
}

TEST(atrace_tracepoint_processor, the_caller_task_may_lack_a_pid)
{
    fixture_t f;
    // The before_start time is printed as -1, and the event still goes through the queue like
    // others.
    f.processor.process(state::delta_timestamp_t::before_start, 0, false, 9, "E");
    EXPECT_EQ(describe(f.queue), (lines_t{"-1 pop -/9 Android Flamechart"}));
}

TEST(atrace_tracepoint_processor, equal_names_get_equal_colours_and_all_four_colours_occur)
{
    // The second name is put together at run time and lives elsewhere in memory, so equality shows
    // that the colour depends on the characters and not on their address.
    EXPECT_EQ(atrace_name_colour("inflate"), atrace_name_colour(std::string("infl") + "ate"));
    // The low two bits of the name's hash pick the colour.
    const std::pair<const char*, std::uint32_t> colours[] = {
        {"draw", 0x1000000}, {"b", 0x2000000}, {"load", 0x3000000}, {"inflate", 0x4000000}};
    for (const auto& [name, colour] : colours) {
        EXPECT_EQ(atrace_name_colour(name), colour) << name;
    }
    // The colour follows the name alone, whatever the kind of slice.
    fixture_t f;
    // Both markers carry the name "render", one as a begin and one as an asynchronous begin, so
    // their colours must agree.
    f.run({"B|1|render", "S|1|render|3"});
    const auto pushes = f.queue.of<annotation_text_flame_push_event_t<task_id_t>>();
    const auto begins = f.queue.of<annotation_text_async_begin_event_t<task_id_t>>();
    // The sizes are asserted, not just expected, because the lines below index the first element.
    ASSERT_EQ(pushes.size(), 1u);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(pushes[0].second->colour, 0x2000000u);
    EXPECT_EQ(begins[0].second->colour, 0x2000000u);
}

}
}
