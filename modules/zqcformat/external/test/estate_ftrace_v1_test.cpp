/*
 * Feeds text trace lines to estate_ftrace_v1_t and compares what is recorded, one string per cut,
 * event or exception, with literal expectations. The same template runs over a pass-one sink,
 * which yields cuts with time bounds, and over a pass-two sink, which takes trace services and the
 * configured counters and yields events. Small helpers build the factories, the lines and the
 * expected cut text. feed runs a single pass, while check_parity takes the handlers of both.
 * Properties go to the factories by reference and the format registry by pointer, so a test keeps
 * them alive while it feeds.
 */
#include "zqcformat/external/estate_ftrace_v1.hpp"

#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "test_support/capture/ftrace_text_capture_writer.hpp"
#include "test_support/capture/ftrace_text_writer.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "test_support/trace/trace_services_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test::ftrace_text_line_t;
using test::ftrace_text_writer_t;
using test_support::channels::check_parity;
using test_support::channels::clusters_t;
using test_support::channels::configured_counter_t;
using test_support::channels::feed;
using test_support::channels::stream_bytes;

// Pass one takes no counters, formats or services, so the factory captures nothing and depends on
// no object of the test.
test_support::channels::pass_one_factory_t pass_one()
{
    return [](pass_one_sink_t& sink) -> std::unique_ptr<pass_two::external_protocol_processor_t> {
        return std::make_unique<estate_ftrace_v1_t<pass_one_sink_t>>(sink);
    };
}

/// Pass two over the machine's tracepoint formats, when it has some.
test_support::channels::pass_two_factory_t pass_two(const capture::detail::capture_xml_properties_t& properties,
                                                    const ds::ftrace::tracepoint_format_registry_t* formats = nullptr)
{
    // The lambda keeps a reference to properties and a plain pointer to formats, so both have to
    // outlive the returned factory; a temporary would leave it dangling. A null formats is a
    // normal input: arguments are then read without octal ones, so 010 is 10.
    return test_support::channels::with_trace_services(
        properties,
        [&properties, formats](pass_two_sink_t& sink, trace_channel_services_t& services)
            -> std::unique_ptr<pass_two::external_protocol_processor_t> {
            return std::make_unique<estate_ftrace_v1_t<pass_two_sink_t>>(sink, services, properties.counters, formats);
        });
}

test_support::channels::channel_handlers_t handlers(const capture::detail::capture_xml_properties_t& properties)
{
    // This channel fills the two pass members and leaves the other four empty. No registry is
    // passed here, so a parity check reads its arguments as decimal or hexadecimal.
    return {pass_one(), pass_two(properties), {}, {}, {}, {}};
}

/// A line of the writer's layout on CPU 1 by task 42.
ftrace_text_line_t event(std::string time, std::string name, std::string args)
{
    // CPU 1 and task 42 come back as core=1 task=42 on field, counting and pattern counters, while
    // idle and frequency events take their core from the cpu_id argument. Changing either number
    // changes those expected strings.
    return {"app", 42, 1, "d..2", std::move(time), std::move(name), std::move(args)};
}

std::string lines(const std::vector<ftrace_text_line_t>& events)
{
    ftrace_text_writer_t writer;
    for (const auto& e : events) {
        writer.line(e);
    }
    return writer.bytes();
}

configured_counter_t pattern_counter(std::uint32_t key, std::string name, std::string tracepoint, std::string regex)
{
    // The three initializers leave the fourth, the field name that a counter such as Level passes,
    // empty. A pattern counter therefore takes its value from the tracepoint's name and not from
    // the arguments: rate_42 with x=1 gives 42.
    configured_counter_t counter{key, std::move(name), std::move(tracepoint)};
    counter.regex = std::move(regex);
    return counter;
}

std::string cut(std::size_t at, const std::string& bounds, bool untimed = false)
{
    // The offset is the one just behind the line feed, counted from the start of the stream. The
    // bounds are passed as text because three forms occur: a range, "-" for a line without an
    // event, and "-..-" for an event at time 0. The untimed flag goes with the lost-data lines,
    // which in pass two also give an add_warning entry without a time.
    return "cut at=" + std::to_string(at) + " time=- bounds=" + bounds + " untimed_output=" + (untimed ? "1" : "0");
}

TEST(estate_ftrace_v1, pass_one_bounds_each_line_by_its_time_and_cuts_after_its_line_feed)
{
    // Each piece is one line, so the stream's length after it is the offset of its cut. Fractions
    // count by digit position: 1.5 is 1500000000 ns, 2.000001 is 2000001000 ns, and 3.123456789999
    // is cut to 3123456789 ns, not rounded up.
    const std::vector<std::string> pieces{
        lines({event("1.5", "cpu_idle", "state=1 cpu_id=1")}),
        "CPU:1 [LOST 3 EVENTS]\n",
        "not a line of the trace\n",
        "\n",
        lines({event("0.000000000", "cpu_idle", "state=1 cpu_id=1")}),
        lines({event("2.000001", "sched_waking", "pid=3")}),
        lines({event("3.123456789999", "sched_waking", "pid=3")}),
        // The kernel's lost-data line takes the time of the last timed line.
        "CPU:0 [LOST 1 EVENTS]\n",
        // Never parsed: the stream ends before its line feed.
        "    app-42 [001] d..2 9.0: cpu_idle: state=1 cpu_id=1",
    };
    // One entry for each piece that ends in a line feed. The second repeats 1500000000 because a
    // lost-data line borrows the latest time. The unreadable line and the empty one still get a
    // cut, only without bounds.
    const std::vector<std::string> bounds{"4:1500000000..4:1500000000", "4:1500000000..4:1500000000", "-", "-",
                                          "-..-", "4:2000001000..4:2000001000", "4:3123456789..4:3123456789",
                                          "4:3123456789..4:3123456789"};
    std::string stream;
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        stream += pieces[k];
        // The unfinished last piece has no entry in bounds. It still joins the stream, so a cut
        // made for it would show up as one recorded string too many.
        if (k < bounds.size()) {
            expected.push_back(cut(stream.size(), bounds[k], pieces[k].starts_with("CPU:")));
        }
    }
    // A line over three frames, its line feed in the third, besides the kit's every-byte and
    // random splits.
    test_support::channels::feed_options_t options;
    // The first split starts frames at bytes 5 and 20, the second exactly behind the first line
    // feed. The cuts have to stay the same, since their offsets count stream bytes and not frames.
    options.frame_starts = {{5, 20}, {pieces[0].size()}};
    EXPECT_EQ(feed(pass_one(), stream_bytes(stream), options), expected);
}

TEST(estate_ftrace_v1, pass_two_turns_known_events_into_idle_frequency_marker_and_counter_events)
{
    struct case_t {
        std::string name;
        // A pattern with a group reports the captured number, and one without a group reports 1
        // per match. Values are recorded unsigned, so delta_-5 shows as 2^64 - 5, which is
        // 18446744073709551611.
        std::vector<configured_counter_t> counters;
        clusters_t clusters;
        // A lost-data line takes the time of the last timed line, even one whose event is
        // otherwise ignored: 5000000000 after the line at 5.0, and -1 while there is none. It
        // gives two entries, the timed warning first and then the untimed one.
        std::string stream;
        // The whole expected recording in order, so a line that must stay silent is checked by its
        // absence.
        std::vector<std::string> events;
    };
    // Left at its default, under which the one Example_freq counter serves CPUs 0 and 2 in the
    // frequency case below.
    const clusters_t four_cpus;
    // No cluster names: a "_freq" counter is the one frequency counter of every CPU.
    const clusters_t two_cpus_unnamed{{}, {{0, 0}, {1, 0}}};
    // The name does not end in _freq, so it is the tracepoint path that ties this counter to
    // cpu_frequency. That makes it the fallback: it loses to a CPU's own counter and to the
    // single-cluster one, and is used when it stands alone.
    const configured_counter_t bound_frequency{11, "Bound_freq_tp", "power/cpu_frequency"};
    // Idle states 1 and 2 come out as 0 and 4294967295 as 1; a state that is missing or no number
    // gives nothing. Frequencies are multiplied by 1000, so 4294967295 becomes 4294967295000,
    // which needs more than 32 bits. Marker text is taken from print and from tracing_mark_write,
    // also with a suffix, but not from tracing_mark. A value with trailing letters, such as 16abc,
    // and a pattern that does not match, such as ti.* on tock, are silent.
    const std::vector<case_t> cases{
        {"idle entry and the kernel's exit value",
         {},
         four_cpus,
         lines({event("1.0", "cpu_idle", "state=1 cpu_id=1"), event("1.000000200", "cpu_idle", "state=4294967295 cpu_id=1"),
                event("1.000000300", "cpu_idle", "state=x cpu_id=1"), event("1.000000400", "cpu_idle", "cpu_id=1")}),
         {"idle 1000000000 core=1 state=0", "idle 1000000200 core=1 state=1"}},
        {"a line at time 0 maps before the start",
         {},
         four_cpus,
         lines({event("0.000000000", "cpu_idle", "state=2 cpu_id=3")}),
         {"idle -1 core=3 state=0"}},
        {"frequency on the CPU's own counter, before a bound one",
         {{10, "Example_freq"}, bound_frequency},
         four_cpus,
         lines({event("2.0", "cpu_frequency", "state=1200000 cpu_id=2"),
                event("2.1", "cpu_frequency", "state=4294967295 cpu_id=0")}),
         {"counter 2000000000 core=2 task=- counter=capture:10 value=1200000000",
          "counter 2100000000 core=0 task=- counter=capture:10 value=4294967295000"}},
        {"frequency on the bound counter alone",
         {bound_frequency},
         four_cpus,
         lines({event("2.0", "cpu_frequency", "state=1800000 cpu_id=2")}),
         {"counter 2000000000 core=2 task=- counter=capture:11 value=1800000000"}},
        {"frequency of a CPU without its own counter on the single-cluster one, before a bound one",
         {{12, "Board_freq"}, bound_frequency},
         two_cpus_unnamed,
         lines({event("2.0", "cpu_frequency", "state=1000 cpu_id=5")}),
         {"counter 2000000000 core=5 task=- counter=capture:12 value=1000000"}},
        {"frequency without any counter",
         {},
         four_cpus,
         lines({event("2.0", "cpu_frequency", "state=1200000 cpu_id=1")}),
         {}},
        {"trace markers",
         {},
         four_cpus,
         lines({event("3.0", "tracing_mark_write", "B|42|draw"), event("3.1", "tracing_mark_write_x", "E|42"),
                event("3.2", "tracing_mark", "B|42|lost"), event("3.3", "print", "B|42|printed"),
                event("3.4", "print", "E|42"), event("3.5", "print", "")}),
         {"annotation_text_flame_push 3000000000", "annotation_text_flame_pop 3100000000",
          "annotation_text_flame_push 3300000000", "annotation_text_flame_pop 3400000000"}},
        {"field, counting and pattern counters",
         {{20, "Level", "test/gauge", "level"},
          {21, "Hits", "sched/sched_wakeup"},
          pattern_counter(22, "Rate", "test/rate_42", "rate_(\\d+)"),
          pattern_counter(23, "Delta", "test/delta_-5", "delta_(-?\\d+)"),
          pattern_counter(24, "Big", "test/big_18446744073709551615", "big_(\\d+)"),
          pattern_counter(25, "Tick", "test/tick", "ti.*"),
          pattern_counter(26, "Tock", "test/tock", "ti.*")},
         four_cpus,
         lines({event("4.0", "gauge", "level=0x10"), event("4.1", "gauge", "level=16abc"), event("4.2", "gauge", "other=1"),
                event("4.3", "sched_wakeup", "comm=a pid=3"), event("4.4", "rate_42", "x=1"),
                event("4.5", "delta_-5", ""), event("4.6", "big_18446744073709551615", ""),
                event("4.7", "tick", ""), event("4.8", "tock", ""), event("4.9", "unbound", "level=1")}),
         {"counter 4000000000 core=1 task=42 counter=capture:20 value=16",
          "counter 4300000000 core=1 task=42 counter=capture:21 value=1",
          "counter 4400000000 core=1 task=42 counter=capture:22 value=42",
          "counter 4500000000 core=1 task=42 counter=capture:23 value=18446744073709551611",
          "counter 4600000000 core=1 task=42 counter=capture:24 value=18446744073709551615",
          "counter 4700000000 core=1 task=42 counter=capture:25 value=1"}},
        {"lost data before and after timed lines",
         {},
         four_cpus,
         "CPU:1 [LOST 3 EVENTS]\n" + lines({event("5.0", "other", "")}) + "CPU:2 [LOST 1 EVENTS]\n",
         {"warning -1 title=\"Incomplete Capture\" text=\"CPU:1 [LOST 3 EVENTS]\" category=corruption severity=high",
          "add_warning title=\"Incomplete Capture\" category=corruption severity=high text=\"Some ftrace data was lost "
          "during the capture process. This report will be incomplete.\"",
          "warning 5000000000 title=\"Incomplete Capture\" text=\"CPU:2 [LOST 1 EVENTS]\" category=corruption "
          "severity=high",
          "add_warning title=\"Incomplete Capture\" category=corruption severity=high text=\"Some ftrace data was lost "
          "during the capture process. This report will be incomplete.\""}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a local because the factories built in the next statements refer to it until
        // their feeds are done.
        const auto properties = test_support::channels::configured_properties(c.counters, c.clusters);
        const auto stream = stream_bytes(c.stream);
        EXPECT_EQ(feed(pass_two(properties), stream), c.events);
        // The parity run has no registry either, so it must return the same list as the plain feed
        // above.
        EXPECT_EQ(check_parity(handlers(properties), stream), c.events);
    }
}

TEST(estate_ftrace_v1, reads_zero_padded_arguments_as_decimal_and_octal_ones_where_the_format_prints_them_so)
{
    // Passed by pointer and extended near the end of the test, so the same object first lacks and
    // later holds the cpu_idle format.
    ds::ftrace::tracepoint_format_registry_t formats;
    // The format prints mode with %o and level with %d, so one line carries an argument of each
    // base.
    test::tracepoint_format_builder_t file_mode("test/file_mode", 700);
    file_mode.field("u32", "mode", 4, false).field("u32", "level", 4, false)
        .print_fmt(R"("mode=%o level=%d", REC->mode, REC->level)");
    test::tracepoint_format_builder_t idle("power/cpu_idle", 701);
    idle.field("u32", "state", 4, false).field("u32", "cpu_id", 4, false)
        .print_fmt(R"("state=%o cpu_id=%u", REC->state, REC->cpu_id)");
    // The cpu_idle format is built above but held back here, so that the first two feeds read that
    // event without a format.
    formats.add({ds::ftrace::linux_tracepoint_fmt_event_t::type_t::format, file_mode.text()});
    const auto properties = test_support::channels::configured_properties(
        {{30, "Target_cpu", "sched/sched_wakeup", "target_cpu"}, {31, "Mode", "test/file_mode", "mode"}});
    // The kernel writes sched_wakeup's target_cpu with %03d.
    const std::string stream = lines({event("1.0", "sched_wakeup", "comm=a pid=3 prio=120 target_cpu=007"),
                                      event("1.1", "sched_wakeup", "comm=a pid=3 prio=120 target_cpu=010"),
                                      event("1.2", "sched_wakeup", "comm=a pid=3 prio=120 target_cpu=008"),
                                      event("1.3", "sched_wakeup", "comm=a pid=3 prio=120 target_cpu=0x10"),
                                      event("1.4", "file_mode", "mode=010 level=010"),
                                      event("1.5", "file_mode", "mode=755 level=010"),
                                      event("1.6", "file_mode", "mode=8 level=010"),
                                      // Read as octal, 09 would be no number and 010 core 8.
                                      event("1.7", "cpu_idle", "state=09 cpu_id=010")});
    // A leading zero alone does not make a number octal: target_cpu=010 is 10 and 008 is 8, while
    // 0x10 is still 16. Under %o, mode=010 is 8 and 755 is 7 * 64 + 5 * 8 + 5 = 493. An 8 is no
    // octal digit, so the line at 1.6 has no entry.
    const std::vector<std::string> with_formats{
        "counter 1000000000 core=1 task=42 counter=capture:30 value=7",
        "counter 1100000000 core=1 task=42 counter=capture:30 value=10",
        "counter 1200000000 core=1 task=42 counter=capture:30 value=8",
        "counter 1300000000 core=1 task=42 counter=capture:30 value=16",
        "counter 1400000000 core=1 task=42 counter=capture:31 value=8",
        "counter 1500000000 core=1 task=42 counter=capture:31 value=493",
        "idle 1700000000 core=10 state=0",
    };
    EXPECT_EQ(feed(pass_two(properties, &formats), stream_bytes(stream)), with_formats);

    // Without its format no argument is octal.
    std::vector<std::string> without_formats = with_formats;
    // Entries 4 and 5 are the two mode lines that are readable in either base; only their values
    // change.
    without_formats[4] = "counter 1400000000 core=1 task=42 counter=capture:31 value=10";
    without_formats[5] = "counter 1500000000 core=1 task=42 counter=capture:31 value=755";
    // Read as decimal, the mode=8 line at 1.6 is a number, so its entry goes in before the idle
    // one at index 6.
    without_formats.insert(without_formats.begin() + 6, "counter 1600000000 core=1 task=42 counter=capture:31 value=8");
    EXPECT_EQ(feed(pass_two(properties), stream_bytes(stream)), without_formats);

    // cpu_idle's state printed in octal: its cpu_id stays decimal, and a 9 is no state.
    formats.add({ds::ftrace::linux_tracepoint_fmt_event_t::type_t::format, idle.text()});
    // A state of 0 reads the same in both bases and comes out as 1, so the first line tests the
    // base of cpu_id alone: 010 is core 10 and not 8.
    EXPECT_EQ(feed(pass_two(properties, &formats), stream_bytes(lines({event("2.0", "cpu_idle", "state=0 cpu_id=010"),
                                                                           event("2.1", "cpu_idle", "state=9 cpu_id=1")}))),
              std::vector<std::string>{"idle 2000000000 core=10 state=1"});
}

TEST(estate_ftrace_v1, a_field_counter_value_beyond_the_signed_64_bit_range_emits_nothing)
{
    // The field is read as a signed 64-bit number but recorded unsigned, so -1 shows as
    // 18446744073709551615 and the smallest value as 9223372036854775808. The same two numbers
    // written as positive text are dropped instead of wrapping to that pattern. Pattern counters
    // differ: Big above accepts 18446744073709551615.
    const auto properties = test_support::channels::configured_properties({{20, "Level", "test/gauge", "level"}});
    const std::string stream = lines({event("1.0", "gauge", "level=9223372036854775807"),
                                      event("1.1", "gauge", "level=9223372036854775808"),
                                      event("1.2", "gauge", "level=18446744073709551615"),
                                      event("1.3", "gauge", "level=0xffffffffffffffff"),
                                      event("1.4", "gauge", "level=-9223372036854775808"),
                                      event("1.5", "gauge", "level=-9223372036854775809"),
                                      event("1.6", "gauge", "level=-1")});
    // Entries remain for 1.0, 1.4 and 1.6. The other four lines are skipped without ending the
    // pass, since later lines still give theirs.
    EXPECT_EQ(feed(pass_two(properties), stream_bytes(stream)),
              (std::vector<std::string>{"counter 1000000000 core=1 task=42 counter=capture:20 value=9223372036854775807",
                                        "counter 1400000000 core=1 task=42 counter=capture:20 value=9223372036854775808",
                                        "counter 1600000000 core=1 task=42 counter=capture:20 value=18446744073709551615"}));
}

TEST(estate_ftrace_v1, both_passes_end_on_numbers_too_large_for_their_type)
{
    // 18446744074 seconds fit 64 bits, but their nanoseconds pass 2^64 - 1, which is about
    // 18446744073.7 seconds. The second value is ten times 2^64. The task and the CPU are
    // 4294967296, one above the 32-bit range.
    const std::vector<std::string> too_large{
        // Seconds whose nanoseconds overflow the time, and seconds beyond their own type.
        "    app-1 [001] d..2 18446744074.000000000: cpu_idle: state=1 cpu_id=1\n",
        "    app-1 [001] d..2 184467440737095516160.0: cpu_idle: state=1 cpu_id=1\n",
        "    app-4294967296 [001] d..2 1.0: cpu_idle: state=1 cpu_id=1\n",
        "    app-1 [4294967296] d..2 1.0: cpu_idle: state=1 cpu_id=1\n",
    };
    const auto properties = test_support::channels::configured_properties({});
    for (const std::string& line : too_large) {
        SCOPED_TRACE(line);
        // A good line stands on each side of the bad one. The first shows that output before the
        // failure is kept, the last that nothing is emitted after it.
        const std::string stream = lines({event("1.0", "cpu_idle", "state=1 cpu_id=0")}) + line +
                                   lines({event("2.0", "cpu_idle", "state=1 cpu_id=2")});
        const auto one = feed(pass_one(), stream_bytes(stream));
        const auto two = feed(pass_two(properties), stream_bytes(stream));
        // A fatal check, because the lines below index entry 1 of both recordings.
        ASSERT_EQ(one.size(), 2u);
        ASSERT_EQ(two.size(), 2u);
        EXPECT_EQ(two[0], "idle 1000000000 core=0 state=0");
        EXPECT_TRUE(one[1].starts_with("throw ")) << one[1];
        // Comparing the passes with each other requires the same failure of both without spelling
        // out its text here.
        EXPECT_EQ(one[1], two[1]);
    }
}

TEST(estate_ftrace_v1, a_pattern_counter_whose_group_is_not_a_number_ends_pass_two)
{
    // The group captures "fast" from mode_fast. The pattern does match, so this is not the silent
    // miss of ti.* on tock: the captured text cannot become a number, and the pass throws.
    const auto properties =
        test_support::channels::configured_properties({pattern_counter(30, "Mode", "test/mode_fast", "mode_([a-z]+)")});
    const std::string stream = lines({event("1.0", "mode_fast", "")});
    EXPECT_EQ(feed(pass_two(properties), stream_bytes(stream)),
              std::vector<std::string>{
                  "throw \"Does not match a numeric value: Invalid regex was specified for ftrace counter\""});
    // Pass one has no counters, so the same stream is an ordinary timed line to it and gets its
    // cut.
    EXPECT_EQ(feed(pass_one(), stream_bytes(stream)),
              std::vector<std::string>{cut(stream.size(), "4:1000000000..4:1000000000")});
}


TEST(estate_ftrace_v1, the_text_ftrace_capture_channel_agrees_in_both_passes_however_it_is_cut)
{
    using f = test::ftrace_text_capture_t;
    const auto properties = test_support::channels::configured_properties(
        {{f::frequency_key, "Linux_power_cpu_freq"}, {f::level_key, "Test_gauge", "test/gauge", "level"}},
        clusters_t{{{0, "Board"}}, {{0, 0}, {1, 0}}});
    const auto stream = stream_bytes(f::channel_text());
    // The recording without extra cuts is the reference for the runs below. Each of them gets the
    // same f::t0, or the recorded times could not be compared.
    const std::vector<std::string> whole = check_parity(handlers(properties), stream, {}, f::t0);
    // Fixed seeds make the random cuts repeatable, and a failure prints the seed so that the same
    // cut can be run again.
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        EXPECT_EQ(check_parity(handlers(properties), stream, test_support::channels::random_frame_starts(stream.size(), seed),
                               f::t0),
                  whole)
            << "seed " << seed;
    }
    EXPECT_EQ(check_parity(handlers(properties), stream, test_support::channels::every_byte(stream.size()), f::t0), whole);
    // Equal recordings would also be equal if they were empty, so two counts pin the content: one
    // gauge entry with value 16 and two idle entries.
    EXPECT_EQ(std::count(whole.begin(), whole.end(),
                         "counter 500 core=0 task=0 counter=capture:" + std::to_string(f::level_key) + " value=16"),
              1);
    EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [](const std::string& line) { return line.starts_with("idle "); }),
              2);
}

}
}
