/*
 * Checks how kernel tracepoint records become events, markers, counter definitions and results. A
 * format builder describes a tracepoint, a record builder fills in its bytes, and the fixture's
 * process call runs the record through the processor. What the processor emits is then read back
 * from the fixture as printed events, typed queue entries, markers or definitions. The processor
 * keeps state between records, such as idle levels, channels already named and counters already
 * defined, so table cases get a fresh fixture while sequences share one. The last test covers the
 * mapping from a kernel version to a state layout and from a state to a switch reason.
 */
#include "tracepoint_processor_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using testing::configured_counter_t;
using testing::tracepoint_processor_fixture_t;
using format_t = test::tracepoint_format_builder_t;
using record_t = test::tracepoint_record_builder_t;
using reason_t = context_switch_reason_t;

// The process id 70 and thread id 7 differ on purpose, so that swapping them would show up in the
// printed events.
constexpr task_id_t thread_7{70, true, 7};

// The 32-bit level field is signed and the 64-bit count field is not, which lets a case check that
// a negative value survives the wider event value.
format_t probe_format(const std::string& name, std::int64_t id = 900)
{
    format_t format(name, id);
    format.field("s32", "level", 4, true).field("u64", "count", 8, false);
    return format;
}

// Counter 40 counts records, 41 reads its value from the level field, and 42 asks for a field that
// probe_format does not create. Counter 50 is the one that cpu_frequency records go to.
const std::vector<configured_counter_t> bound_counters = {
    {40, "Probe_hits", "probe/probe_hit", ""},
    {41, "Probe_level", "probe/probe_level", "level"},
    {42, "Probe_missing", "probe/probe_missing", "absent"},
    {50, "Linux_power_cpu_freq", "", ""},
};

// Covers one record per case. The result matters as much as the events: a hit counter only returns
// its key and pushes nothing, while a value counter pushes its event and returns no key, so the
// caller does not count it again.
TEST(kernel_tracepoint_processor, applies_the_first_matching_rule_of_each_record)
{
    const format_t sched_switch = test::sched_switch_format(316);
    const format_t cpu_frequency = test::cpu_frequency_format(565);
    const format_t print = test::print_format(5);
    const format_t bookmark = test::pellux_bookmark_format(1001);
    const auto switch_record = [&](std::uint64_t prev_state) {
        return record_t(sched_switch, 12).set("prev_state", prev_state).set("next_pid", 34).bytes();
    };
    struct case_t {
        std::string what;
        const format_t* format;
        std::string record;
        bool from_ftrace;
        bool use_sched_switch;
        // Holds the key of a counter the caller still has to count, then the reason of a context
        // switch. Either part may be absent.
        tracepoint_result_t result;
        std::vector<std::string> events;
        std::vector<std::string> markers;
    };
    const format_t hit = probe_format("probe_hit");
    const format_t level = probe_format("probe_level");
    const format_t missing = probe_format("probe_missing");
    const format_t unbound = probe_format("probe_other");
    const format_t gpu = probe_format("vosk_pm_status");
    // The builder takes unsigned values, so -5 is passed as its two's complement. The processor
    // must sign-extend the four stored bytes for the event to read -5 again.
    const std::string level_record = record_t(level, 7).set("level", static_cast<std::uint64_t>(-5)).bytes();
    // An empty record still counts as a hit but gives a value counter nothing to read. In the
    // switch cases 0x402 is the preempted bit 0x400 together with sleep bit 2, and preemption
    // wins: reason 0, where 2 alone gives reason 2. The frequency case reports core 2 from the
    // record's cpu_id, not core 3 that recorded it. A marker loses its trailing newline, and one
    // made up of newlines is dropped.
    const std::vector<case_t> cases = {
        {"an empty record of a hit counter", &hit, "", false, true, {40, std::nullopt}, {}, {}},
        {"an empty record of a value counter", &level, "", false, true, {}, {}, {}},
        {"a record of a hit counter", &hit, record_t(hit, 7).bytes(), false, true, {40, std::nullopt}, {}, {}},
        {"a value counter's field", &level, level_record, false, true, {},
         {"@100 counter 2:41 core 3 task 70/7 value -5"}, {}},
        {"a value counter whose field the format lacks", &missing, record_t(missing, 7).bytes(), false, true, {}, {}, {}},
        {"a tracepoint of no counter", &unbound, record_t(unbound, 7).bytes(), false, true, {}, {}, {}},
        {"preempted under layout 1", &sched_switch, switch_record(0x402), false, true,
         {std::nullopt, 0}, {"@100 switch cpu 3 to 34 reason 0"}, {}},
        {"uninterruptible sleep", &sched_switch, switch_record(2), false, true, {std::nullopt, 2},
         {"@100 switch cpu 3 to 34 reason 2"}, {}},
        {"running", &sched_switch, switch_record(0), false, true, {std::nullopt, 1}, {"@100 switch cpu 3 to 34 reason 1"}, {}},
        {"sched_switch from ftrace", &sched_switch, switch_record(2), true, true, {}, {}, {}},
        {"sched_switch with perf switch records", &sched_switch, switch_record(2), false, false, {}, {}, {}},
        {"a frequency in kHz", &cpu_frequency, record_t(cpu_frequency, 0).set("state", 1800000).set("cpu_id", 2).bytes(),
         false, true, {}, {"@100 counter 2:50 core 2 task - value 1800000000"}, {}},
        {"a marker of newlines only", &print, record_t(print, 7).text("buf", "\n\n").bytes(), false, true, {}, {}, {}},
        {"a marker", &print, record_t(print, 7).text("buf", "B|70|draw\n").bytes(), false, true, {}, {}, {"B|70|draw"}},
        {"a GPU tracepoint from ftrace", &gpu, record_t(gpu, 7).bytes(), true, true, {}, {}, {}},
        {"a daemon tracepoint from ftrace", &bookmark,
         record_t(bookmark, 7).set("tid", 7).set("color", 1).text("label", "x").bytes(), true, true, {}, {}, {}},
        {"a bookmark", &bookmark, record_t(bookmark, 7).set("tid", 7).set("color", 0xff00ff00).text("label", "here").bytes(),
         false, true, {}, {"@100 bookmark 7 colour 4278255360 here"}, {}},
        {"a bookmark of no thread", &bookmark,
         record_t(bookmark, 7).set("tid", static_cast<std::uint64_t>(-1)).set("color", 1).text("label", "all").bytes(), false,
         true, {}, {"@100 bookmark - colour 1 all"}, {}},
    };
    for (const case_t& c : cases) {
        tracepoint_processor_fixture_t f(bound_counters, 1, c.use_sched_switch);
        EXPECT_EQ(f.process(100, 3, thread_7, *c.format, c.record, c.from_ftrace), c.result) << c.what;
        EXPECT_EQ(f.events(), c.events) << c.what;
        std::vector<std::string> markers;
        // Markers do not go through the event queue, so their time and task are checked here apart
        // from the printed events.
        for (const auto& m : f.markers) {
            EXPECT_EQ(m.time, 100) << c.what;
            EXPECT_EQ((task_id_t{m.pid, m.pid_valid, m.tid}), thread_7) << c.what;
            markers.push_back(m.text);
        }
        EXPECT_EQ(markers, c.markers) << c.what;
    }
}

TEST(kernel_tracepoint_processor, a_counter_of_sched_switch_records_counts_the_ftrace_channels_and_no_perf_sample)
{
    // A perf sample counts its period under its attribute's counter whatever the result says;
    // the ftrace channel's record has nothing but the key returned here to count by, as the
    // text channel counts each sched_switch line.
    const format_t sched_switch = test::sched_switch_format(316);
    // One record serves all four cases, so the differences in result and events come from the two
    // flags alone.
    const std::string record = record_t(sched_switch, 12).set("prev_state", 2).set("next_pid", 34).bytes();
    struct case_t {
        std::string what;
        bool from_ftrace;
        bool use_sched_switch;
        tracepoint_result_t result;
        std::vector<std::string> events;
    };
    // From ftrace the key 43 comes back whichever way switches are recorded, and no switch event
    // is pushed. A perf sample does the opposite: no key, and a switch event only while
    // sched_switch records are in use.
    const std::vector<case_t> cases = {
        {"from ftrace", true, true, {43, std::nullopt}, {}},
        {"from ftrace with perf switch records", true, false, {43, std::nullopt}, {}},
        {"a perf sample", false, true, {std::nullopt, 2}, {"@100 switch cpu 3 to 34 reason 2"}},
        {"a perf sample with perf switch records", false, false, {}, {}},
    };
    for (const case_t& c : cases) {
        tracepoint_processor_fixture_t f({{43, "Probe_switches", "sched/sched_switch", ""}}, 1, c.use_sched_switch);
        EXPECT_EQ(f.process(100, 3, thread_7, sched_switch, record, c.from_ftrace), c.result) << c.what;
        EXPECT_EQ(f.events(), c.events) << c.what;
    }
}

// Without a frequency counter such as 50 above, the records fall back to the counter bound to
// power/cpu_frequency. The value is scaled the same way, 900 kHz to 900,000, and is booked on core
// 1 from the record, not on core 0 that recorded it.
TEST(kernel_tracepoint_processor, frequencies_go_to_the_counter_bound_to_the_tracepoint_without_frequency_counters)
{
    const format_t cpu_frequency = test::cpu_frequency_format(565);
    tracepoint_processor_fixture_t f({{51, "Probe_freq_bound", "power/cpu_frequency", ""}});
    f.process(5, 0, std::nullopt, cpu_frequency, record_t(cpu_frequency, 0).set("state", 900).set("cpu_id", 1).bytes());
    EXPECT_EQ(f.events(), (std::vector<std::string>{"@5 counter 2:51 core 1 task - value 900000"}));

    // With no counter to take the frequency, the record is dropped without an event.
    tracepoint_processor_fixture_t none;
    none.process(5, 0, std::nullopt, cpu_frequency, record_t(cpu_frequency, 0).set("state", 900).set("cpu_id", 1).bytes());
    EXPECT_TRUE(none.events().empty());
}

// A state of 0xffffffff leaves the current idle level and other states enter one. Levels are kept
// per CPU, so leaving an inner level goes back to the outer one.
TEST(kernel_tracepoint_processor, idle_levels_stack_per_cpu)
{
    const format_t idle = test::cpu_idle_format(568);
    struct case_t {
        std::vector<std::uint32_t> states;
        std::vector<std::string> events;
    };
    // In the second case state 0 enters a level that still reads as running, 1 goes deeper and
    // reads as idle, the first exit returns to level 0 and the second leaves idle altogether, both
    // reading as running. The last case is an exit with no level entered, which must still report
    // running.
    const std::vector<case_t> cases = {
        {{2, 0xffffffff}, {"@0 idle core 1 idle", "@0 idle core 1 running"}},
        {{0, 1, 0xffffffff, 0xffffffff},
         {"@0 idle core 1 running", "@0 idle core 1 idle", "@0 idle core 1 running", "@0 idle core 1 running"}},
        {{0xffffffff}, {"@0 idle core 1 running"}},
    };
    for (const case_t& c : cases) {
        tracepoint_processor_fixture_t f;
        for (const std::uint32_t state : c.states) {
            // The record's cpu_id names the CPU, not the CPU that recorded it.
            f.process(0, 3, std::nullopt, idle, record_t(idle, 0).set("state", state).set("cpu_id", 1).bytes());
        }
        EXPECT_EQ(f.events(), c.events);
    }
}

// A channel's name event has to come before the first text on that channel and must not be sent
// again, even when another thread writes to it.
TEST(kernel_tracepoint_processor, text_channels_are_named_once_before_their_first_text)
{
    const format_t text = test::pellux_text_format(1002);
    tracepoint_processor_fixture_t f;
    const auto record = [&](std::int64_t tid, const std::string& channel, const std::string& label) {
        return record_t(text, 0).set("tid", static_cast<std::uint64_t>(tid)).set("color", 9).text("channel", channel)
            .text("label", label).bytes();
    };
    f.process(1, 0, std::nullopt, text, record(7, "net", "open"));
    // The negative thread id -3 arrives as thread 0, and since net is already known, only the text
    // event follows.
    f.process(2, 0, std::nullopt, text, record(-3, "net", "close"));
    f.process(3, 0, std::nullopt, text, record(8, "disk", "read"));
    EXPECT_EQ(f.events(), (std::vector<std::string>{"@1 channel name 7 source 0 group 0 net", "@1 text 7 source 0 colour 9 open",
                                                    "@2 text 0 source 0 colour 9 close",
                                                    "@3 channel name 8 source 0 group 0 disk",
                                                    "@3 text 8 source 0 colour 9 read"}));
    // The printed events leave out the channel ids, so the typed events are compared to show that
    // both net texts carry the id given by the net name event and that disk has another.
    const auto names = f.queue.of<annotation_text_name_channel_event_t<task_id_t>>();
    const auto texts = f.queue.of<annotation_text_event_t<task_id_t>>();
    ASSERT_EQ(names.size(), 2u);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].second->channel, names[0].second->channel);
    EXPECT_EQ(texts[1].second->channel, names[0].second->channel);
    EXPECT_EQ(texts[2].second->channel, names[1].second->channel);
    EXPECT_NE(names[0].second->channel, names[1].second->channel);
}

// The title and name find the counter again. The first record fixes the definition, so the units
// and delta flag of the second are ignored although its value is still counted.
TEST(kernel_tracepoint_processor, a_custom_counter_is_defined_once_by_its_first_record)
{
    const format_t counter = test::pellux_counter_format(1003);
    tracepoint_processor_fixture_t f;
    const auto record = [&](const std::string& units, bool delta, std::int64_t value) {
        return record_t(counter, 0).set("tid", 7).text("title", "Net").text("name", "Packets").text("units", units)
            .set("isdelta", delta ? 1 : 0).set("value", static_cast<std::uint64_t>(value)).bytes();
    };
    f.process(1, 2, std::nullopt, counter, record("packets", false, 12));
    f.process(2, 3, std::nullopt, counter, record("bytes", true, -4));
    const auto values = f.queue.of<counter_event_t<task_id_t>>();
    ASSERT_EQ(values.size(), 2u);
    // Index 3 is the tracepoint key within the counter variant. The same 3 is the second half of
    // the key that definitions are stored under.
    ASSERT_EQ(values[0].second->counter.index(), 3u);
    EXPECT_EQ(values[1].second->counter, values[0].second->counter);
    EXPECT_EQ(values[0].second->core, 2u);
    // The record carries a thread id but no process id, so the pid stays marked as unknown.
    EXPECT_EQ(values[0].second->task, (task_id_t{0, false, 7}));
    // The value is signed in the record and travels as an unsigned 64-bit number, so -4 must keep
    // its bit pattern.
    EXPECT_EQ(values[1].second->value, static_cast<std::uint64_t>(-4));
    const std::uint32_t key = std::get<tracepoint_counter_key_t>(values[0].second->counter).value;
    ASSERT_EQ(f.definitions.size(), 1u);
    const base_counter_t& definition = f.definitions.at({key, 3});
    EXPECT_EQ(definition.title, "Net");
    EXPECT_EQ(definition.name, "Packets");
    EXPECT_EQ(definition.units, "packets");
    EXPECT_EQ(definition.description, "A custom user-generated kernel counter");
    EXPECT_EQ(definition.counter_class, counter_class_t::absolute);
    EXPECT_EQ(definition.counter_display, counter_display_t::average);
    EXPECT_FALSE(definition.average_selection);
    EXPECT_EQ(definition.device_type.basic_device_type, basic_device_type_t::system_wide);
    EXPECT_EQ(definition.colour, 0xffd0d0d0u);

    // Another name is another counter; a delta one accumulates.
    const auto other = record_t(counter, 0).set("tid", static_cast<std::uint64_t>(-1)).text("title", "Net")
        .text("name", "Drops").text("units", "").set("isdelta", 1).set("value", 1).bytes();
    f.process(3, 0, std::nullopt, counter, other);
    ASSERT_EQ(f.definitions.size(), 2u);
    const auto last = f.queue.of<counter_event_t<task_id_t>>().back().second;
    // A thread id of -1 means no thread, so the event must carry no task instead of one with a
    // huge id.
    EXPECT_FALSE(last->task.has_value());
    const base_counter_t& drops = f.definitions.at({std::get<tracepoint_counter_key_t>(last->counter).value, 3});
    EXPECT_EQ(drops.counter_class, counter_class_t::delta);
    EXPECT_TRUE(drops.average_selection);
}

TEST(kernel_tracepoint_processor, a_required_daemon_field_missing_is_an_assertion_failure)
{
    // Builds a format with the union of the fields the daemon tracepoints use, minus one. The flag
    // beside a name chooses between a signed 32-bit integer and a dynamic string.
    const auto without = [](const std::string& name, const std::string& left_out) {
        format_t format(name, 1100);
        const std::vector<std::pair<std::string, bool>> fields = {
            {"tid", true}, {"color", true}, {"label", false}, {"channel", false}, {"title", false},
            {"name", false}, {"units", false}, {"isdelta", true}, {"value", true}};
        for (const auto& [field, integer] : fields) {
            if (field == left_out) {
                continue;
            }
            if (integer) {
                format.field("s32", field, 4, true);
            } else {
                format.data_loc_string(field);
            }
        }
        return format;
    };
    struct case_t {
        std::string tracepoint;
        std::string left_out;
        std::string assertion;
    };
    // The expected text is the checked expression itself. Integer fields fail under a name of
    // their own, whereas label, channel and units share the string lookup and all report value.
    const std::vector<case_t> cases = {
        {"pellux_bookmark", "tid", "tid_field"},      {"pellux_bookmark", "color", "colour_field"},
        {"pellux_bookmark", "label", "value"},        {"pellux_text", "tid", "tid"},
        {"pellux_text", "color", "colour_field"},     {"pellux_text", "channel", "value"},
        {"pellux_counter", "tid", "tid_field"},       {"pellux_counter", "value", "value_field"},
        {"pellux_counter", "isdelta", "is_delta_field"}, {"pellux_counter", "units", "value"},
    };
    for (const case_t& c : cases) {
        tracepoint_processor_fixture_t f;
        const format_t format = without(c.tracepoint, c.left_out);
        record_t record(format, 0);
        EXPECT_EQ(test::assertion_text([&] { f.process(0, 0, std::nullopt, format, record.bytes()); }), c.assertion)
            << c.tracepoint << " without " << c.left_out;
    }
    // Other daemon tracepoints ask for nothing.
    tracepoint_processor_fixture_t f;
    const format_t other = without("pellux_other", "");
    EXPECT_EQ(f.process(0, 0, std::nullopt, other, record_t(other, 0).bytes()), tracepoint_result_t{});
    EXPECT_TRUE(f.events().empty());
}

TEST(kernel_tracepoint_processor, maps_prev_state_by_the_kernel_state_layout)
{
    struct case_t {
        std::uint32_t layout;
        std::uint64_t prev_state;
        reason_t reason;
    };
    // The same bit means different things between layouts: 0x400 gives scheduled in layouts 1 and
    // 2 but contention in 0, and 0x1000 does so in 3 but not in 4 or 5. Where a preemption bit is
    // set together with sleep bit 2, as in 0x202 under layout 0, preemption decides. Under layout
    // 4 the pair 0x1002 is contention, because 0x1000 is no preemption bit there.
    const std::vector<case_t> cases = {
        {0, 0x200 | 2, reason_t::scheduled},  {0, 0, reason_t::contention},     {0, 1, reason_t::wait_event},
        {0, 0x100, reason_t::scheduled},      {0, 0x400, reason_t::contention}, {1, 0x400, reason_t::scheduled},
        {1, 0x200, reason_t::wait_event},     {1, 0x10, reason_t::exited},      {2, 0x800, reason_t::scheduled},
        {2, 0x400, reason_t::scheduled},      {3, 0x1000, reason_t::scheduled}, {3, 0x800, reason_t::scheduled},
        {3, 0x8, reason_t::stopped},          {4, 0x1000 | 2, reason_t::contention}, {4, 0x100, reason_t::scheduled},
        {4, 0x80, reason_t::idle},            {5, 0x100 | 2, reason_t::scheduled}, {5, 0x40, reason_t::wait_event},
        {5, 0x80, reason_t::idle},            {5, 0x1000, reason_t::contention}, {6, 0x20, reason_t::exited},
        {6, 0x40, reason_t::contention},      {6, 0x4, reason_t::stopped},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(map_prev_state(c.layout, c.prev_state), c.reason) << c.layout << " " << std::hex << c.prev_state;
    }
    struct version_t {
        bool known;
        std::uint32_t major;
        std::uint32_t minor;
        std::uint32_t layout;
    };
    // The rows sit on both sides of the version limits: 3.8 and 3.9, 4.1 and 4.2, 4.7 and 4.8,
    // 4.13 and 4.14, then 4.15. An unknown version gets layout 6 whatever its numbers say; 5.10
    // would otherwise fall under layout 5.
    const std::vector<version_t> versions = {
        {false, 5, 10, 6}, {true, 2, 6, 0}, {true, 3, 8, 0},  {true, 3, 9, 1},  {true, 4, 1, 1},  {true, 4, 2, 2},
        {true, 4, 7, 2},   {true, 4, 8, 3}, {true, 4, 13, 3}, {true, 4, 14, 4}, {true, 4, 15, 5}, {true, 6, 1, 5},
    };
    for (const version_t& v : versions) {
        EXPECT_EQ(kernel_state_layout(v.known, v.major, v.minor), v.layout) << v.major << "." << v.minor;
    }
}

}
}
