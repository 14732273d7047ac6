/*
 * Runs one scripted replay twice, once through a sorted queue straight into a recording consumer
 * and once with threaded_event_consumer_t between them, and requires the same lines, warnings and
 * error from both. The script pushes and flushes events in a fixed order, and the consumer turns
 * each event it is handed into text. Warnings and counter definitions are reached from both sides,
 * so the script changes them between flushes to show whether their order against the events is
 * kept.
 */
#include "zqcformat/pass_two/threaded_event_consumer.hpp"

#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"
#include "zqcformat/pass_two/sorted_event_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using backtrace_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;
using definitions_t = std::map<std::pair<std::uint32_t, std::uint32_t>, int>;

/// What the consumer's side keeps that producers reach: the warnings and counter definitions.
struct recording_sink_t {
    struct streams_t {
        definitions_t definitions;
        definitions_t& dynamic_counter_definitions() noexcept { return definitions; }
    };
    streams_t streams;
    db::capture_warnings_t warning_table;

    streams_t& counter_streams() noexcept { return streams; }
    db::capture_warnings_t& warnings() noexcept { return warning_table; }
};

/// Notes every event it is handed as a line, with whatever the event carries, and throws on the
/// event numbered fail_at.
class recording_consumer_t {
public:
    using queue_t = sorted_event_queue_t<recording_consumer_t>;
    using visit_t = queue_t::visit_t;

    template <class Visit, class Payload>
    void handle(const Visit& visit, Payload& payload)
    {
        note(std::to_string(visit.timestamp) + " " + describe(payload));
    }

    // Notes one line for each value of a batch; the word run in it shows which path the value
    // took, as in "6000000 run counter 5=3".
    template <class Queue, class Run>
    void handle_run(Queue* /*queue*/, Run& run)
    {
        for (auto& element : run) {
            note(std::to_string(element.timestamp) + " run " + describe(element.event));
        }
    }

    void hand_chains_to(call_chain_buffers_t* /*chains*/) noexcept {}
    recording_sink_t& sink() noexcept { return sink_; }

    std::vector<std::string> lines;
    std::optional<std::size_t> fail_at;

private:
    void note(std::string line)
    {
        // The throw comes before the push, so fail_at 10 leaves exactly 10 lines, and the refused
        // one appears in the error text instead.
        if (fail_at && lines.size() == *fail_at) {
            throw std::runtime_error("consumer failed at " + line);
        }
        lines.push_back(std::move(line));
    }

    std::string describe(const backtrace_t& sample) const
    {
        std::string text = "backtrace cpu " + std::to_string(sample.cpu) + " tid " + std::to_string(sample.task.tid);
        for (const std::uint64_t frame : sample.call_chain) {
            text += " " + std::to_string(frame);
        }
        for (const auto& [number, value] : sample.registers.registers) {
            text += " r" + std::to_string(number) + "=" + std::to_string(value);
        }
        for (const backtrace_counter_value_t& value : sample.values) {
            text += " v" + std::to_string(value.counter_key) + "=" + std::to_string(value.value);
        }
        return text;
    }

    /// Whether the tracepoint counter's definition is in the consumer's streams when its value comes.
    std::string describe(const counter_event_t<task_id_t>& counter) const
    {
        const auto key = std::get<tracepoint_counter_key_t>(counter.counter).value;
        return "counter " + std::to_string(key) + "=" + std::to_string(counter.value)
               + (sink_.streams.definitions.count({key, 3u}) != 0 ? " defined" : " undefined");
    }

    /// The consumer's own warnings land in the same table as the producers'.
    std::string describe(warning_event_t<void>& warning)
    {
        sink_.warning_table.add(to_warning(std::move(warning)));
        return "warning";
    }

    std::string describe(const thread_context_switch_event_t<task_id_t>& change) const
    {
        return "switch to " + std::to_string(change.task.tid);
    }

    // Fallback for the other kinds: the overloads above win over a template for their own type, so
    // an event that ends here is known by its kind number alone.
    template <class Payload>
    std::string describe(const Payload& /*payload*/) const
    {
        return "kind " + std::to_string(event_kind_of<Payload>);
    }

    recording_sink_t sink_;
};

/// What a replay does to its queue: samples in and out of order (enough that the queue packs
/// them and the consumer's side gets many batches), counter values handed on at once, counter
/// definitions and warnings between them, in the order of a replay's flushes. Then a producer
/// failure when asked.
void replay(pass_two_event_queue_t& queue, definitions_t& definitions, db::capture_warnings_t& warnings,
            bool producer_fails)
{
    // The shape varies with i so that a mixed-up sample changes its line: 21 to 33 frames,
    // registers on every seventh sample, values on every fifth. Sample 35 has 1 + 20 + 35 % 13 =
    // 30 frames and both extras, sample 1 has 22 frames and neither.
    const auto sample = [](std::uint32_t i) {
        backtrace_t s{sample_classification_t::timer, i % 3, i % 4, {100, true, 100 + i % 5}, {}, {}, {}};
        s.call_chain.push_back(0xFFFFFFFFFFFFFE00ull);
        for (std::uint32_t f = 0; f < 20 + i % 13; ++f) {
            s.call_chain.push_back(0x400000 + 0x40 * f + i);
        }
        if (i % 7 == 0) {
            s.registers = {ds::perf::perf_sample_regs_abi_t::abi_64, {{29, i}, {30, 2 * i}}, true};
        }
        if (i % 5 == 0) {
            // i is widened before the minus sign; negating the unsigned 32-bit 5 would give
            // 4294967291 instead of -5.
            s.values = {{1, static_cast<std::int64_t>(i)}, {2, -static_cast<std::int64_t>(i)}};
        }
        return s;
    };
    const auto counter = [](std::uint32_t key, std::uint64_t value) {
        return counter_event_t<task_id_t>{0, std::nullopt, tracepoint_counter_key_t{key}, value};
    };
    // Category and severity have to match the 14 and 2 of the queued warning event, or the two
    // warnings titled "consumer" would not merge into one.
    const auto warning = [](const std::string& title) {
        return corvane::analysis::warning_t{title, corvane::analysis::warning_category_t::corruption,
                                            corvane::analysis::warning_severity_t::high, "text"};
    };

    // Two CPUs' runs pushed in turn: the queue sorts them, and past 4096 queued it packs them.
    std::uint32_t n = 0;
    for (std::int64_t base = 0; base < 5'000'000; base += 1'000'000) {
        for (std::int64_t cpu = 0; cpu < 2; ++cpu) {
            // The second pass goes back to the start of the round, so after 599'000 comes 500, and
            // the queue has to interleave the passes as 0, 500, 1000, 1500.
            for (std::int64_t i = 0; i < 600; ++i) {
                queue.push(base + i * 1000 + cpu * 500, sample(n++));
            }
        }
        queue.push(base + 999'999, thread_context_switch_event_t<task_id_t>{{100, true, 101}, 0, 0});
    }
    // The consumer's warning is handed on last, so the producer's equal one, added before, keeps its place.
    queue.add_warning(warnings, warning("producer first"));
    queue.push(4'500'000, warning_event_t<void>{"consumer", "text", 14, 2});
    // The limit cuts through the third round, whose samples span 2'000'000 to 2'599'500, so some
    // stay queued and the next flush has to carry on from there.
    queue.flush_until(2'500'000);
    queue.set_last_flush_limit(2'500'000);
    // A definition made between flushes: values handed on after it find it, none before.
    queue.push(2'600'000, counter(5, 1));
    queue.flush_until(2'700'000);
    queue.set_last_flush_limit(2'700'000);
    // This is the key describe looks up. The consumer has to find it in its own sink at 2'800'000
    // but not at 2'600'000, however far a producer on another thread has run ahead.
    definitions.try_emplace({5u, 3u}, 1);
    queue.push(2'800'000, counter(5, 2));
    queue.add_warning(warnings, warning("consumer"));
    queue.add_warning(warnings, warning("producer second"));
    queue.flush_all();
    std::vector<timed_counter_event_t> run{{6'000'000, counter(5, 3)}, {6'000'000, counter(5, 4)}, {6'100'000, counter(5, 5)}};
    // The flush before has emptied the queue, so the run is expected to be taken whole. Two of its
    // values share the time 6'000'000 and must keep their order, 3 before 4.
    EXPECT_TRUE(queue.hand_on_counters(run));
    for (std::uint32_t i = 0; i < 100; ++i) {
        queue.push(7'000'000 + i, sample(n++));
    }
    queue.flush_all();
    // Thrown after the last flush, so a replay that fails this way has still handed on its events.
    if (producer_fails) {
        throw std::logic_error("replay failed");
    }
}

struct outcome_t {
    std::vector<std::string> lines;
    std::vector<std::string> warnings;
    std::string error;
};

outcome_t with_warning_titles(recording_consumer_t& consumer, outcome_t outcome)
{
    outcome.lines = consumer.lines;
    for (const corvane::analysis::warning_t& w : consumer.sink().warnings().entries()) {
        outcome.warnings.push_back(w.title);
    }
    return outcome;
}

outcome_t on_one_thread(std::optional<std::size_t> fail_at, bool producer_fails)
{
    recording_consumer_t consumer;
    consumer.fail_at = fail_at;
    recording_consumer_t::queue_t queue(consumer);
    pass_two_event_queue_adapter_t<recording_consumer_t::queue_t> adapter(queue);
    outcome_t outcome;
    try {
        // Here the consumer runs inside the flush calls, so its exception leaves replay at once
        // and the producer's own throw is not reached.
        replay(adapter, consumer.sink().counter_streams().definitions, consumer.sink().warnings(), producer_fails);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return with_warning_titles(consumer, std::move(outcome));
}

/// As generation runs it: the consumer catches up after the replay, and after its failure too.
outcome_t on_two_threads(std::optional<std::size_t> fail_at, bool producer_fails)
{
    recording_consumer_t consumer;
    consumer.fail_at = fail_at;
    call_chain_buffers_t chains;
    outcome_t outcome;
    {
        // The block destroys the queue, the adapter and threaded before the results are read,
        // while consumer and chains, declared outside, outlive them.
        threaded_event_consumer_t<recording_consumer_t> threaded(consumer, chains);
        sorted_event_queue_t<threaded_event_consumer_t<recording_consumer_t>> queue(threaded);
        pass_two_event_queue_adapter_t<sorted_event_queue_t<threaded_event_consumer_t<recording_consumer_t>>> adapter(queue);
        try {
            try {
                replay(adapter, threaded.producer_definitions(), consumer.sink().warnings(), producer_fails);
            } catch (...) {
                // An exception from drain replaces the one being handled, so the consumer's
                // failure wins over "replay failed"; the rethrow passes the producer's error on
                // only when drain returns.
                threaded.drain();
                throw;
            }
            threaded.drain();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
    }
    return with_warning_titles(consumer, std::move(outcome));
}

TEST(threaded_event_consumer, hands_the_consumer_what_one_thread_would_and_fails_as_it_would)
{
    struct case_t {
        std::string name;
        std::optional<std::size_t> fail_at;
        bool producer_fails;
        std::string error;
    };
    const std::vector<case_t> cases{
        {"a whole replay", std::nullopt, false, ""},
        {"the consumer fails in the first of many batches", 10, false, "consumer failed at "},
        {"the consumer fails late", 5900, false, "consumer failed at "},
        {"the producer fails after the consumer did", 3000, true, "consumer failed at "},
        {"the producer fails alone", std::nullopt, true, "replay failed"},
    };
    for (const case_t& c : cases) {
        const outcome_t one = on_one_thread(c.fail_at, c.producer_fails);
        const outcome_t two = on_two_threads(c.fail_at, c.producer_fails);
        // The four-iterator form stops at the shorter end, so the lines are equal only if both
        // iterators reach their ends; otherwise they point at the first difference for the
        // message.
        const auto [first_one, first_two] = std::mismatch(one.lines.begin(), one.lines.end(), two.lines.begin(), two.lines.end());
        EXPECT_TRUE(first_one == one.lines.end() && first_two == two.lines.end())
            << c.name << ": line " << (first_one - one.lines.begin()) << " of " << one.lines.size() << " is \""
            << (first_one != one.lines.end() ? *first_one : "") << "\" on one thread, \""
            << (first_two != two.lines.end() ? *first_two : "") << "\" on two (of " << two.lines.size() << ")";
        // A producer that has run ahead of a failed consumer must not leave more warnings than the
        // one-thread run, which stopped at the failure.
        EXPECT_EQ(two.warnings, one.warnings) << c.name;
        EXPECT_EQ(two.error, one.error) << c.name;
        // Only the start is compared, because the consumer's message goes on with the refused
        // line.
        EXPECT_EQ(one.error.substr(0, c.error.size()), c.error) << c.name;
        if (!c.fail_at) {
            // 6000 samples, 5 switches, 1 queued warning, 2 single counter values, 3 in the run
            // and 100 last samples.
            EXPECT_EQ(one.lines.size(), 6111u) << c.name;
            EXPECT_EQ(one.warnings, (std::vector<std::string>{"producer first", "consumer", "producer second"}))
                << c.name;
        }
    }
    // Values before the definition find none, those after it find it.
    const outcome_t whole = on_one_thread(std::nullopt, false);
    std::vector<std::string> counters;
    for (const std::string& line : whole.lines) {
        if (line.find("counter") != std::string::npos) {
            counters.push_back(line);
        }
    }
    EXPECT_EQ(counters, (std::vector<std::string>{"2600000 counter 5=1 undefined", "2800000 counter 5=2 defined",
                                                  "6000000 run counter 5=3 defined", "6000000 run counter 5=4 defined",
                                                  "6100000 run counter 5=5 defined"}));
}

}
}
