/*
 * Feeds hand-built perf records to the pass two dispatcher and checks the context switches,
 * backtraces and counter events that reach the queue. A test first registers an attribute under a
 * key and then builds records from the same attribute, because its sample_type and read_format
 * decide which words a sample holds. The dispatcher keeps state from one record to the next, such
 * as the CPUs already switched, the previous group values and the unthrottled events, so the order
 * of the records within a test matters. Further tests corrupt a count word or set up a forbidden
 * attribute and check whether decoding throws or carries on.
 */
#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "perf_pass_two_fixture.hpp"
#include "tracepoint_processor_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

namespace abi = test::perf_abi;
using testing::perf_fixture_t;
using backtrace_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;
using switch_t = thread_context_switch_event_t<task_id_t>;
using counter_t = counter_event_t<task_id_t>;

// The second field is false when the process id is not known. With thread id 0 as well, this is
// the target of a switch that leaves the CPU to nobody.
constexpr task_id_t no_task{0, false, 0};
// A chain holds this context marker as an entry of its own ahead of the user-space addresses, so a
// chain with one address has two entries.
constexpr std::uint64_t user = ds::perf::perf_context_t::user;

constexpr task_id_t task(std::uint32_t pid, std::uint32_t tid)
{
    return {pid, true, tid};
}

// Every sample starts with process 100, ip 0x401000 and period 250000, which the expected values
// below rely on. Tests that need another period, ip or id overwrite the field before they build
// the record.
test::sample_t sample_of(std::uint32_t tid, std::uint64_t time, std::uint32_t cpu, std::vector<std::uint64_t> chain = {})
{
    test::sample_t s;
    s.ip = 0x401000;
    s.pid = 100;
    s.tid = tid;
    s.time = time;
    s.cpu = cpu;
    s.period = 250000;
    s.callchain = std::move(chain);
    return s;
}

/// The writer's CPU clock event (a timer) under key 1, described as capture counter 1 or not.
struct timer_fixture_t : perf_fixture_t {
    // The attribute is registered in either case, so samples decode the same way. The described
    // flag decides whether key 1 has a counter in the capture properties, and with it whether
    // values are kept.
    explicit timer_fixture_t(bool capability, bool described = false)
        : perf_fixture_t(described ? std::vector<testing::counter_t>{{1}} : std::vector<testing::counter_t>{})
    {
        perf.perf_capability = capability;
        // The builder is a member, so it is already constructed when the constructor body asks it
        // for its attribute.
        add_attribute(1, builder.attribute());
    }

    test::perf_record_builder_t builder{test::pea_t{}};
};

// With the capability flag set, a sample switches its thread in when it is the first on its CPU.
// Without it, each of these samples does.
TEST(perf_samples, switches_from_samples_depend_on_the_capability_flag)
{
    for (const bool capability : {true, false}) {
        timer_fixture_t f(capability);
        f.consume(2, {f.builder.sample(sample_of(101, 10, 2, {user, 0x401000})),
                      f.builder.sample(sample_of(102, 20, 2, {user, 0x401000})),
                      f.builder.sample(sample_of(101, 30, 3, {user, 0x401000}))});
        const auto switches = f.queue.of<switch_t>();
        // CPU 2 is sampled at 10 and 20 and CPU 3 at 30. With the capability the sample at 20 adds
        // nothing, which leaves 3 - 1 = 2 switches; without it there are 3.
        ASSERT_EQ(switches.size(), 3u - (capability ? 1u : 0u)) << "capability " << capability;
        EXPECT_EQ(switches[0].first, 10);
        EXPECT_EQ(switches[0].second->task, task(100, 101));
        EXPECT_EQ(switches[0].second->cpu, 2u);
        if (!capability) {
            EXPECT_EQ(switches[1].first, 20);
            EXPECT_EQ(switches[1].second->task, task(100, 102));
        }
        // The last switch comes from the sample at 30 in both cases, so back() works whether there
        // are two or three.
        EXPECT_EQ(switches.back().second->cpu, 3u);
    }
}

TEST(perf_samples, only_the_first_sample_on_each_cpu_switches_whatever_the_cpu_number)
{
    timer_fixture_t f(true);
    // A switch record saw CPU 7 first: its samples switch nothing either.
    f.dispatcher.state().seen_switch_cpus.insert(7);
    // Samples come at 10, 20, 30 and so on. CPUs 63 and 64 lie on either side of what a 64-bit
    // mask can hold and 200 is well past it, so a set of CPUs kept in one word would confuse or
    // lose some of them.
    const std::uint32_t cpus[] = {2, 70, 2, 63, 7, 64, 70, 63, 200, 64, 7, 2};
    std::vector<test::perf_record_t> samples;
    for (std::size_t i = 0; i < std::size(cpus); ++i) {
        samples.push_back(f.builder.sample(sample_of(101, 10 * (i + 1), cpus[i], {user, 0x401000})));
    }
    f.consume(2, samples);
    std::vector<std::pair<std::int64_t, std::uint32_t>> seen;
    for (const auto& [time, change] : f.queue.of<switch_t>()) {
        seen.emplace_back(time, change->cpu);
    }
    // The first sightings are CPU 2 at 10, 70 at 20, 63 at 40, 64 at 60 and 200 at 90. CPU 7,
    // sampled at 50 and 110, is missing because it was marked beforehand.
    const std::vector<std::pair<std::int64_t, std::uint32_t>> expected = {{10, 2}, {20, 70}, {40, 63}, {60, 64}, {90, 200}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(f.dispatcher.state().seen_switch_cpus, (std::unordered_set<std::uint32_t>{2, 7, 63, 64, 70, 200}));
}

TEST(perf_samples, a_timer_sample_makes_a_backtrace_with_its_period_as_value)
{
    // The backtrace has to appear whether or not the capture describes the key; the counter event
    // and the value stored in the backtrace depend on the description.
    for (const bool described : {false, true}) {
        timer_fixture_t f(false, described);
        f.consume(7, {f.builder.sample(sample_of(101, 10, 7, {user, 0x401000, 0x402000}), abi::misc_user)});
        const auto backtraces = f.queue.of<backtrace_t>();
        ASSERT_EQ(backtraces.size(), 1u);
        const backtrace_t& b = *backtraces[0].second;
        EXPECT_EQ(backtraces[0].first, 10);
        EXPECT_EQ(b.kind, sample_classification_t::timer);
        EXPECT_EQ(b.cpu, 7u);
        EXPECT_EQ(b.task, task(100, 101));
        EXPECT_EQ(b.call_chain, (std::vector<std::uint64_t>{user, 0x401000, 0x402000}));
        const auto counters = f.queue.of<counter_t>();
        if (described) {
            ASSERT_EQ(counters.size(), 1u);
            // The value is the period that sample_of put into the record, and the backtrace
            // carries the same number beside its counter key.
            EXPECT_EQ(counters[0].second->value, 250000u);
            EXPECT_EQ(counters[0].second->counter, counter_key_t{capture_counter_key_t{1}});
            EXPECT_EQ(counters[0].second->core, 7u);
            EXPECT_EQ(b.values, (std::vector<backtrace_counter_value_t>{{1, 250000}}));
        }
        else {
            // A key the capture does not describe keeps no value.
            EXPECT_TRUE(counters.empty());
            EXPECT_TRUE(b.values.empty());
        }
    }
}

TEST(perf_samples, context_switch_samples_switch_out_to_nobody)
{
    perf_fixture_t f;
    test::pea_t pea;
    // Config 3 of perf's software events counts context switches, which makes the dispatcher treat
    // a sample as its thread leaving the CPU.
    pea.config = 3;
    pea.sample_period = 1;
    // The record then carries no period of its own, so the attribute's fixed sample_period of 1
    // has to stand for it.
    pea.sample_type &= ~abi::sample_period;
    test::perf_record_builder_t builder(pea);
    f.add_attribute(1, pea);
    f.consume(2, {builder.sample(sample_of(101, 10, 2, {user, 0x401000})),
                  builder.sample(sample_of(101, 20, 2, {user, 0x401000}))});
    const auto switches = f.queue.of<switch_t>();
    // The first sample on CPU 2 switches thread 101 in and then out to nobody. The second finds
    // CPU 2 already seen and adds just the switch out at 20, which makes three and not four.
    ASSERT_EQ(switches.size(), 3u);
    EXPECT_EQ(switches[0].second->task, task(100, 101));
    EXPECT_EQ(switches[1].second->task, no_task);
    EXPECT_EQ(switches[2].first, 20);
    EXPECT_EQ(switches[2].second->task, no_task);
    const auto backtraces = f.queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 2u);
    EXPECT_EQ(backtraces[0].second->kind, sample_classification_t::context_switch);
}

TEST(perf_samples, a_frequency_attribute_without_period_is_an_assertion_failure)
{
    perf_fixture_t f;
    test::pea_t pea;
    // With a frequency the kernel adjusts the period as it goes, so once the sample leaves its
    // period out there is no fixed number to use in its place.
    pea.flag_bits |= abi::flag_freq;
    pea.sample_type &= ~abi::sample_period;
    test::perf_record_builder_t builder(pea);
    f.add_attribute(1, pea);
    try {
        f.consume(0, {builder.sample(sample_of(101, 10, 0))});
        // This line is reached when consume returns without throwing. An exception of another type
        // leaves the try block uncaught here, and the test framework reports it as a failure.
        ADD_FAILURE() << "the sample was accepted";
    }
    catch (const assertion_failure_t& e) {
        // The message is the text of the failed condition, so the comparison makes sure that this
        // assertion fired and not another one.
        EXPECT_STREQ(e.what(), "!(attribute.flag_bits & ds::perf::perf_attrib_flags_t::freq)");
    }
}

TEST(perf_samples, samples_without_chain_or_period_make_no_backtrace_unless_timers)
{
    struct case_t {
        std::string name;
        std::uint32_t type;
        std::uint64_t period;
        std::uint64_t ip;
        bool backtrace;
        bool counter;
    };
    // A zero period pushes no counter event. A hardware sample then has nothing to report and
    // loses its backtrace too, while a timer keeps its backtrace because the moment itself is what
    // it records. A timer with neither chain nor address has nothing to show as a backtrace, but
    // its period of 5 is still counted.
    const std::vector<case_t> cases{
        {"hardware sample with period 0", 0, 0, 0x401000, false, false},
        {"hardware sample with a period", 0, 5, 0x401000, true, true},
        {"timer with period 0", 1, 0, 0x401000, true, false},
        {"timer without chain, ip or registers", 1, 5, 0, false, true},
    };
    for (const auto& c : cases) {
        perf_fixture_t f(std::vector<testing::counter_t>{{1}});
        test::pea_t pea;
        pea.type = c.type;
        // Without a chain in the record, the dispatcher makes one from the user marker and the
        // sample's ip, which is the two-entry chain expected below.
        pea.sample_type &= ~abi::sample_callchain;
        test::perf_record_builder_t builder(pea);
        f.add_attribute(1, pea);
        auto s = sample_of(101, 10, 0);
        s.period = c.period;
        s.ip = c.ip;
        f.consume(0, {builder.sample(s)});
        const auto backtraces = f.queue.of<backtrace_t>();
        EXPECT_EQ(backtraces.size(), c.backtrace ? 1u : 0u) << c.name;
        EXPECT_EQ(f.queue.of<counter_t>().size(), c.counter ? 1u : 0u) << c.name;
        // The size check above is an EXPECT and does not stop the test, so emptiness is tested
        // again before the first element is read.
        if (c.backtrace && !backtraces.empty()) {
            EXPECT_EQ(backtraces[0].second->call_chain, (std::vector<std::uint64_t>{user, c.ip})) << c.name;
            EXPECT_EQ(backtraces[0].second->kind,
                      c.type == 1 ? sample_classification_t::timer : sample_classification_t::event)
                << c.name;
        }
    }
}

TEST(perf_samples, a_chain_is_decoded_into_a_buffer_handed_back_once_the_last_one_went_into_the_queue)
{
    timer_fixture_t f(true);
    f.consume(2, {f.builder.sample(sample_of(101, 10, 2, {user, 0x401000}))});
    std::vector<std::uint64_t> spare;
    // The capacity of 16 holds the three entries of the second chain without a reallocation; a
    // smaller buffer could move and the pointer comparison below would fail.
    spare.reserve(16);
    // The address is taken before give_back, which may leave the vector without its buffer.
    const std::uint64_t* spare_words = spare.data();
    f.spare_chains.give_back(spare);
    f.consume(2, {f.builder.sample(sample_of(101, 20, 2, {user, 0x402000, 0x403000})),
                  f.builder.sample(sample_of(101, 30, 2, {user, 0x404000}))});
    const auto backtraces = f.queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 3u);
    // Each backtrace takes its chain's buffer into the queue: the second decode took the spare,
    // the third found none and had a buffer of its own.
    EXPECT_NE(backtraces[0].second->call_chain.data(), spare_words);
    EXPECT_EQ(backtraces[1].second->call_chain.data(), spare_words);
    EXPECT_NE(backtraces[2].second->call_chain.data(), spare_words);
    EXPECT_EQ(backtraces[0].second->call_chain, (std::vector<std::uint64_t>{user, 0x401000}));
    EXPECT_EQ(backtraces[1].second->call_chain, (std::vector<std::uint64_t>{user, 0x402000, 0x403000}));
    EXPECT_EQ(backtraces[2].second->call_chain, (std::vector<std::uint64_t>{user, 0x404000}));
    // The spare went into the queue with the second backtrace, so nothing is left to reuse until a
    // consumer hands a buffer back.
    EXPECT_EQ(f.spare_chains.kept(), 0u);
}

TEST(perf_samples, the_user_program_counter_stands_in_for_an_empty_chain)
{
    perf_fixture_t f;
    test::pea_t pea;
    // The ip is taken out of the record and the chain stays empty, so the register set is the one
    // remaining source of an address.
    pea.sample_type = (pea.sample_type & ~abi::sample_ip) | abi::sample_regs_user;
    // x0 to x30, sp and pc: AArch64 numbering.
    pea.sample_regs_user = (1ull << 33) - 1;
    test::perf_record_builder_t builder(pea);
    f.add_attribute(1, pea);
    auto s = sample_of(101, 10, 0);
    s.regs_user_abi = 2;
    s.regs_user.assign(33, 0);
    // Bits 0 to 32 of the mask ask for 33 registers, so index 32 is the last one, the program
    // counter. It is the one register here that is not zero.
    s.regs_user[32] = 0x400abc;
    // The misc bits are 0 and name no user mode, yet the chain is still expected to open with the
    // user marker.
    f.consume(0, {builder.sample(s, 0)});
    const auto backtraces = f.queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 1u);
    EXPECT_EQ(backtraces[0].second->call_chain, (std::vector<std::uint64_t>{user, 0x400abc}));
    EXPECT_TRUE(backtraces[0].second->registers.aarch64_numbering);
    EXPECT_EQ(backtraces[0].second->registers.registers.size(), 33u);
}

/// Tracepoint samples of the kernel's layout over registered formats, with the tracepoint
/// processor of the machine behind the dispatcher.
struct tracepoint_samples_t : perf_fixture_t {
    // The dispatcher's state receives the addresses of this object's own members, so a fixture
    // must stay where it was constructed while records are consumed.
    explicit tracepoint_samples_t(const std::vector<testing::configured_counter_t>& counters)
        : perf_fixture_t(testing::configured_properties(counters))
    {
        perf.perf_capability = true;
        dispatcher.state().tracepoint_formats = &formats;
        dispatcher.state().tracepoints = &processor;
        dispatcher.state().tracepoint_counters = &tracepoint_counters;
    }

    /// The tracepoint's attribute under key, sampling every hit with RAW and a call chain.
    test::perf_record_builder_t add(std::int32_t key, const test::tracepoint_format_builder_t& format, bool registered = true)
    {
        test::pea_t pea;
        pea.type = 2;
        // For a tracepoint, config holds the id of its format, which links the attribute to the
        // format text registered below.
        pea.config = static_cast<std::uint64_t>(format.id());
        pea.sample_period = 1;
        // The identifier puts the event id at a fixed place in the record, so a sample can be
        // matched to its attribute before the rest of its layout is known. That matters once a
        // test registers several tracepoints.
        pea.sample_type |= abi::sample_raw | abi::sample_identifier;
        pea.flag_bits &= ~abi::flag_exclude_kernel;
        // The id is ten times the key, and sample() writes the same product into the record. If
        // the two formulas differ, a sample no longer finds its attribute.
        add_attribute(key, pea, {static_cast<std::uint64_t>(key) * 10});
        // Leaving the format out gives a tracepoint whose attribute is known but whose fields
        // cannot be read.
        if (registered) {
            formats.add({ds::ftrace::linux_tracepoint_fmt_event_t::type_t::format, format.text()});
        }
        return test::perf_record_builder_t(pea);
    }

    // Each sample comes from thread 101 on CPU 1 and has period 1, one hit, so a counted
    // tracepoint adds exactly 1.
    test::sample_t sample(std::int32_t key, std::uint64_t time, const std::string& raw) const
    {
        test::sample_t s = sample_of(101, time, 1, {user, 0x401000});
        s.id = static_cast<std::uint64_t>(key) * 10;
        s.period = 1;
        s.raw = raw;
        return s;
    }

    ds::ftrace::tracepoint_format_registry_t formats;
    capture::detail::tracepoint_counter_series_mapper_t tracepoint_counters{properties};
    capture::detail::cpufreq_counter_series_mapper_t cpu_frequencies =
        capture::detail::cpufreq_counter_series_mapper_t::build(properties);
    kernel_tracepoint_processor_t::dynamic_counter_definitions_t definitions;
    // The processor is built from the mappers and definitions above it. Members are constructed in
    // the order they are declared, so it has to stay below them.
    kernel_tracepoint_processor_t processor{
        {enqueuer, properties.counters, tracepoint_counters, cpu_frequencies, definitions, {}}, 5, true};
};

TEST(perf_samples, a_sched_switch_sample_is_a_context_switch_backtrace_with_its_switch_state)
{
    const auto format = test::sched_switch_format(316);
    tracepoint_samples_t f({{1, "Sched_switches"}});
    const auto builder = f.add(1, format);
    // Thread 101 leaves the CPU in state 2 and thread 102 comes next. That state is expected both
    // on the switch and on the backtrace.
    const auto raw = test::tracepoint_record_builder_t(format, 101).set("prev_state", 2).set("next_pid", 102).bytes();
    f.consume(1, {builder.sample(f.sample(1, 10, raw), abi::misc_kernel)});
    const auto switches = f.queue.of<switch_t>();
    // As the first sample on CPU 1, the record switches thread 101 in, and its content then
    // switches to 102. The raw fields give the next thread without its process, hence the false in
    // the expected task.
    ASSERT_EQ(switches.size(), 2u);
    EXPECT_EQ(switches[0].second->task, task(100, 101));
    EXPECT_EQ(switches[1].second->task, (task_id_t{0, false, 102}));
    EXPECT_EQ(switches[1].second->preempted, 2u);
    const auto backtraces = f.queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 1u);
    EXPECT_EQ(backtraces[0].second->kind, sample_classification_t::context_switch);
    EXPECT_EQ(backtraces[0].second->switch_state, 2u);
    // A sched_switch sample counts its period like any event.
    EXPECT_EQ(backtraces[0].second->values, (std::vector<backtrace_counter_value_t>{{1, 1}}));
}

TEST(perf_samples, value_tracepoints_count_no_period_and_hit_tracepoints_count_under_their_counter)
{
    const auto frequency = test::cpu_frequency_format(565);
    const auto hit = test::tracepoint_format_builder_t("probe_hit", 900).field("u32", "n", 4, false);
    const auto unregistered = test::tracepoint_format_builder_t("probe_unknown", 901);
    // Keys 1 to 3 belong to the attributes. Keys 40 and 50 have no attribute; they are the
    // counters under which the probe's hits and the CPU frequency are reported.
    tracepoint_samples_t f({{1, "Frequency_samples"}, {2, "Hit_samples"}, {3, "Unknown_samples"},
                            {40, "Probe_hits", "probe/probe_hit", ""}, {50, "Linux_power_cpu_freq"}});
    const auto frequency_events = f.add(1, frequency);
    const auto hit_events = f.add(2, hit);
    const auto unknown_events = f.add(3, unregistered, false);
    f.consume(1, {frequency_events.sample(
                      f.sample(1, 10, test::tracepoint_record_builder_t(frequency, 0).set("state", 1800000).set("cpu_id", 1).bytes())),
                  hit_events.sample(f.sample(2, 20, test::tracepoint_record_builder_t(hit, 101).bytes())),
                  unknown_events.sample(f.sample(3, 30, test::tracepoint_record_builder_t(unregistered, 101).bytes()))});
    std::vector<std::pair<std::uint32_t, std::uint64_t>> values;
    for (const auto& [time, c] : f.queue.of<counter_t>()) {
        values.emplace_back(std::get<capture_counter_key_t>(c->counter).value, c->value);
    }
    // The frequency 1800000 is scaled by 1000 and reported under 50, with nothing under its own
    // key 1. The hit sample is counted under 40 in place of its key 2. The sample without a
    // registered format falls back to its own key 3.
    EXPECT_EQ(values, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{50, 1800000000}, {40, 1}, {3, 1}}));
    const auto backtraces = f.queue.of<backtrace_t>();
    // The frequency sample reports a value and makes no backtrace, so the first backtrace is the
    // hit at 20.
    ASSERT_EQ(backtraces.size(), 2u);
    EXPECT_EQ(backtraces[0].first, 20);
    EXPECT_EQ(backtraces[0].second->kind, sample_classification_t::event);
    EXPECT_EQ(backtraces[0].second->values, (std::vector<backtrace_counter_value_t>{{40, 1}}));
    EXPECT_EQ(backtraces[1].second->values, (std::vector<backtrace_counter_value_t>{{3, 1}}));
}

TEST(perf_samples, a_chain_count_beyond_the_record_fails_without_allocating_it)
{
    timer_fixture_t f(false);
    auto s = sample_of(101, 10, 0, {user});
    auto record = f.builder.sample(s);
    // The count word follows period; give it 2^40 entries while one word follows.
    const std::size_t count_index = 1 + 5;  // header, ip, tid, time, cpu, period
    // This is word 6, counting the header as word 0. A decoder that reserved room for 2^40
    // eight-byte entries before it checked the input would fail with an allocation error, which
    // the handler for codec_exception_t does not catch.
    record.replace_word(count_index, 1ull << 40);
    try {
        f.consume(0, {record});
        ADD_FAILURE() << "the sample was accepted";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::input_too_short);
        EXPECT_EQ(std::string(e.what()), "perf-record-parser: Input too short");
    }
}

TEST(perf_samples, a_branch_stack_count_beyond_the_record_ends_the_stack_quietly)
{
    perf_fixture_t f;
    test::pea_t pea;
    pea.sample_type |= abi::sample_branch_stack;
    test::perf_record_builder_t builder(pea);
    f.add_attribute(1, pea);
    auto s = sample_of(101, 10, 0, {user, 0x401000});
    s.branches = {{0x401000, 0x402000, 0}};
    auto record = builder.sample(s);
    // header, ip, tid, time, cpu, period, the chain's count and two entries, then the stack's count.
    record.replace_word(9, 1ull << 40);
    // Unlike a chain count that is too large, this one must not throw. The chain comes earlier in
    // the record and is already decoded, so the sample still makes its backtrace.
    f.consume(0, {record});
    ASSERT_EQ(f.queue.of<backtrace_t>().size(), 1u);
}

/// A hardware group of leader key 10 (id 100) and member key 11 (id 101) read with each sample.
struct group_fixture_t : perf_fixture_t {
    // Both keys are described as counters, so their values can be reported as counter events and
    // kept in backtraces.
    explicit group_fixture_t(bool metrics = false) : perf_fixture_t(std::vector<testing::counter_t>{{10}, {11}})
    {
        pea.type = 0;
        // There is no period in these samples. The values come from the read block instead, as
        // running totals that the dispatcher has to turn into differences.
        pea.sample_type = abi::sample_ip | abi::sample_tid | abi::sample_time | abi::sample_id | abi::sample_cpu
                          | abi::sample_read | abi::sample_callchain;
        // The group format puts a count ahead of the entries, and the id in each entry tells which
        // member its value belongs to.
        pea.read_format = abi::format_group | abi::format_id;
        add_attribute(10, pea, {100});
        add_attribute(11, pea, {101});
        if (metrics) {
            // Having an entry in this map is what makes a key a metric event; the entry itself is
            // left empty.
            perf.metric_event_keys[10] = {};
            perf.metric_event_keys[11] = {};
        }
    }

    test::perf_record_t sample(std::uint64_t time, std::uint64_t leader, std::uint64_t member,
                               std::uint64_t stream_id = 0) const
    {
        auto s = sample_of(101, time, 1, {user, 0x401000});
        // The sample carries the leader's id, while the member shows up just as an entry of the
        // read block.
        s.id = 100;
        s.stream_id = stream_id;
        s.read.entries = {{leader, 100, 0}, {member, 101, 0}};
        return test::perf_record_builder_t(pea).sample(s);
    }

    test::pea_t pea;
};

TEST(perf_samples, group_reads_report_deltas_and_a_counter_going_back_keeps_no_values)
{
    group_fixture_t f;
    f.consume(1, {f.sample(10, 1000, 50), f.sample(20, 1500, 40)});
    const auto counters = f.queue.of<counter_t>();
    // Both samples push both members. The totals start from 0, so the first gives 1000 and 50. The
    // second gives 1500 - 1000 = 500 and 40 - 50 = -10, which wraps around in the unsigned value.
    ASSERT_EQ(counters.size(), 4u);
    EXPECT_EQ(counters[0].second->value, 1000u);
    EXPECT_EQ(counters[1].second->value, 50u);
    EXPECT_EQ(counters[1].second->counter, counter_key_t{capture_counter_key_t{11}});
    EXPECT_EQ(counters[2].second->value, 500u);
    EXPECT_EQ(counters[3].second->value, static_cast<std::uint64_t>(-10));
    const auto backtraces = f.queue.of<backtrace_t>();
    // The second sample keeps no values, so the hardware sample makes no backtrace.
    ASSERT_EQ(backtraces.size(), 1u);
    EXPECT_EQ(backtraces[0].second->kind, sample_classification_t::event);
    EXPECT_EQ(backtraces[0].second->values, (std::vector<backtrace_counter_value_t>{{10, 1000}, {11, 50}}));
}

// Previous values must be kept apart by full id and, for inherited events, by thread as well. In
// both cases one series reads 1000 and then 1500 and the other 300 and then 400, so the deltas are
// 500 and 100; mixing them up would give 1500 - 300 = 1200.
TEST(perf_samples, each_group_member_counts_from_its_own_previous_value)
{
    struct case_t {
        const char* name;
        bool inherit;
        /// Per sample: its thread, the leader's id and the values of both members.
        std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t>> samples;
        std::vector<std::uint64_t> deltas;
    };
    // Ids 100 and 164, 101 and 165 share the low bits that the dispatcher keeps members by.
    const case_t cases[] = {
        {"machine-wide instances whose ids share their low bits", false,
         {{101, 100, 1000, 50}, {101, 164, 300, 7}, {101, 100, 1500, 60}, {101, 164, 400, 10}},
         {1000, 50, 300, 7, 500, 10, 100, 3}},
        {"inherited instances, one per thread", true,
         {{101, 100, 1000, 50}, {102, 100, 300, 7}, {101, 100, 1500, 60}, {102, 100, 400, 10}},
         {1000, 50, 300, 7, 500, 10, 100, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        group_fixture_t f;
        f.pea.flag_bits = c.inherit ? f.pea.flag_bits | abi::flag_inherit : f.pea.flag_bits & ~abi::flag_inherit;
        // The constructor has already registered both keys with one id each. They are registered
        // again so that the changed flags and the second ids take effect before the records are
        // consumed.
        f.add_attribute(10, f.pea, {100, 164});
        f.add_attribute(11, f.pea, {101, 165});
        std::vector<test::perf_record_t> records;
        std::uint64_t time = 10;
        for (const auto& [tid, leader, leader_value, member_value] : c.samples) {
            auto s = sample_of(tid, time += 10, 1, {user, 0x401000});
            s.id = leader;
            // A member's id is its leader's plus one, which gives 101 for 100 and 165 for 164,
            // matching the ids registered above.
            s.read.entries = {{leader_value, leader, 0}, {member_value, leader + 1, 0}};
            records.push_back(test::perf_record_builder_t(f.pea).sample(s));
        }
        f.consume(1, records);
        std::vector<std::uint64_t> deltas;
        for (const auto& counter : f.queue.of<counter_t>()) {
            deltas.push_back(counter.second->value);
        }
        EXPECT_EQ(deltas, c.deltas);
        EXPECT_EQ(f.queue.of<backtrace_t>().size(), c.samples.size());
    }
}

TEST(perf_samples, a_group_count_beyond_the_record_fails_without_allocating_it)
{
    group_fixture_t f;
    auto record = f.sample(10, 1000, 50);
    // header, ip, tid, time, id, cpu, then the group's count.
    record.replace_word(6, 1ull << 40);
    // The count is checked against the rest of the record before room is made for its entries, so
    // the same codec error is expected as for a chain count that is too large.
    try {
        f.consume(1, {record});
        ADD_FAILURE() << "the sample was accepted";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), codec_error_t::input_too_short);
        EXPECT_EQ(std::string(e.what()), "perf-record-parser: Input too short");
    }
}

TEST(perf_samples, the_first_sample_after_unthrottle_keeps_no_values)
{
    group_fixture_t f;
    test::perf_record_builder_t builder(f.pea);
    // Throttle and unthrottle records are not samples, so the thread, event id and CPU they belong
    // to travel in this trailing block.
    test::sample_id_t id;
    id.pid = 100;
    id.tid = 101;
    id.id = 100;
    id.cpu = 1;
    f.consume(1, {builder.throttle({5, 100, 100}, id), builder.unthrottle({6, 100, 100}, id), f.sample(10, 1000, 50),
                  f.sample(20, 1500, 60)});
    // Both samples still push their counter events. The first one loses its values just for the
    // backtrace, and a hardware sample without values makes none.
    EXPECT_EQ(f.queue.of<counter_t>().size(), 4u);
    const auto backtraces = f.queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 1u);
    EXPECT_EQ(backtraces[0].first, 20);
    // The totals of the first sample still serve as the starting point: 1500 - 1000 = 500 and 60 -
    // 50 = 10.
    EXPECT_EQ(backtraces[0].second->values, (std::vector<backtrace_counter_value_t>{{10, 500}, {11, 10}}));
    // The first sample uses up the mark left by the unthrottle record, which is why the second
    // keeps its values.
    EXPECT_TRUE(f.dispatcher.state().unthrottled.empty());
}

TEST(perf_samples, a_group_of_metric_events_is_a_metric_sample)
{
    group_fixture_t f(true);
    f.consume(1, {f.sample(10, 1000, 0)});
    // Metric events push no counter values of their own.
    EXPECT_TRUE(f.queue.of<counter_t>().empty());
    const auto backtraces = f.queue.of<backtrace_t>();
    ASSERT_EQ(backtraces.size(), 1u);
    EXPECT_EQ(backtraces[0].second->kind, sample_classification_t::metric);
    // The member's total is 0, so its delta is 0 and it is left out of the values.
    EXPECT_EQ(backtraces[0].second->values, (std::vector<backtrace_counter_value_t>{{10, 1000}}));
}

TEST(perf_samples, a_process_counter_in_a_group_is_an_assertion_failure)
{
    perf_fixture_t f(std::vector<testing::counter_t>{{10, is_process_counter_t::yes}});
    // This second fixture lends its attribute and its record builder. The records are consumed by
    // f, whose properties describe key 10 as a process counter.
    group_fixture_t g;
    f.add_attribute(10, g.pea, {100});
    try {
        f.consume(1, {g.sample(10, 1000, 50)});
        ADD_FAILURE() << "the sample was accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "!series->is_thread_counter()");
    }
}

}
}
