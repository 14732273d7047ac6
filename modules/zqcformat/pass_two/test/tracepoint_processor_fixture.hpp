/*
 * Lets a test feed single kernel tracepoint records to a kernel_tracepoint_processor_t and compare
 * what comes out as plain text. A test builds the fixture from its configured counters and calls
 * process with a format and the record's bytes. The processor's events go through the enqueuer
 * into a recording queue, which events() turns into one string each, while trace markers arrive by
 * callback in markers. Both lists grow over the fixture's life, so a later check also sees the
 * output of earlier calls.
 */
#pragma once

#include "perf_pass_two_fixture.hpp"

#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "test_support/assertion_text.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/trace/trace_services_fixture.hpp"
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/pass_two/kernel_tracepoint_processor.hpp"

#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two::testing {

using test_support::channels::clusters_t;
using test_support::channels::configured_counter_t;
using test_support::channels::configured_properties;

/// The format a text parses into.
inline ds::ftrace::tracepoint_format_t parsed(const test::tracepoint_format_builder_t& builder)
{
    // The registry ends with this call, so the format is returned by value. The result of
    // find_format is dereferenced unchecked: the builder's text has to define the id that the
    // builder reports.
    ds::ftrace::tracepoint_format_registry_t registry;
    registry.add({ds::ftrace::linux_tracepoint_fmt_event_t::type_t::format, builder.text()});
    return *registry.find_format(builder.id());
}

// The span only views the string, which has to outlive it; a temporary string lasts just to the
// end of the full expression.
inline std::span<const std::byte> bytes_of(const std::string& bytes)
{
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
}

/// One trace marker the processor handed on.
struct marker_t {
    std::int64_t time;
    std::uint32_t pid;
    bool pid_valid;
    std::uint32_t tid;
    std::string text;
    // Compares every field, so an expected marker needs the same pid even where pid_valid is
    // false.
    friend bool operator==(const marker_t&, const marker_t&) = default;
};

/// The kernel tracepoint processor of one machine over the configured counters, its events recorded.
struct tracepoint_processor_fixture_t {
    // The callback captures this, so the fixture has to stay at the address where it was built for
    // as long as the processor is used.
    explicit tracepoint_processor_fixture_t(const std::vector<configured_counter_t>& counters = {},
                                            std::uint32_t layout = 1, bool use_sched_switch = true,
                                            const clusters_t& clusters = {})
        : properties(configured_properties(counters, clusters)),
          processor({enqueuer, properties.counters, tracepoint_counters, cpu_frequencies, definitions,
                     [this](state::delta_timestamp_t t, std::uint32_t pid, bool valid, std::uint32_t tid,
                            std::string_view text) {
                         // The text is copied into a string because a string_view does not keep
                         // its characters alive after the callback.
                         markers.push_back({static_cast<std::int64_t>(t), pid, valid, tid, std::string(text)});
                     }},
                    layout, use_sched_switch)
    {
    }

    tracepoint_result_t process(std::int64_t t, std::uint32_t cpu, std::optional<task_id_t> task,
                                const test::tracepoint_format_builder_t& format, const std::string& record,
                                bool from_ftrace = false)
    {
        // The format is parsed anew for each call and is a temporary that ends with this
        // statement.
        return processor.process(static_cast<state::delta_timestamp_t>(t), cpu, task, parsed(format), bytes_of(record),
                                 from_ftrace);
    }

    /// The queued events as texts, in push order.
    std::vector<std::string> events() const;

    capture::detail::capture_xml_properties_t properties;
    capture::detail::tracepoint_counter_series_mapper_t tracepoint_counters{properties};
    capture::detail::cpufreq_counter_series_mapper_t cpu_frequencies =
        capture::detail::cpufreq_counter_series_mapper_t::build(properties);
    kernel_tracepoint_processor_t::dynamic_counter_definitions_t definitions;
    state::timestamp_mapper_t mapper;
    recording_queue_t queue;
    db::capture_warnings_t warnings;
    pass_two_enqueuer_t enqueuer{mapper, queue, warnings};
    std::vector<marker_t> markers;
    // Has to stay the last member: members are built in declaration order, and the constructor
    // hands this one the enqueuer, the mappers and the definitions, which must exist by then.
    kernel_tracepoint_processor_t processor;
};

// Gives "100/101" for pid 100 and tid 101, "101" alone when the pid is not valid, and "-" for no
// task.
inline std::string task_text(const std::optional<task_id_t>& task)
{
    if (!task) {
        return "-";
    }
    return (task->pid_valid ? std::to_string(task->pid) + "/" : std::string()) + std::to_string(task->tid);
}

// The variant's index comes first so that equal numbers under different key types stay apart:
// value 5 in the alternative with index 2 gives "2:5".
inline std::string key_text(const counter_key_t& key)
{
    return std::to_string(key.index()) + ":" + std::to_string(std::visit([](auto k) { return k.value; }, key));
}

inline std::vector<std::string> tracepoint_processor_fixture_t::events() const
{
    std::vector<std::string> texts;
    for (const auto& entry : queue.entries) {
        std::visit(
            [&](const auto& boxed) {
                using payload_t = std::remove_cvref_t<decltype(*boxed)>;
                // The payload sits behind a box, so its type is taken from *boxed, stripped of
                // const and reference to match the comparisons below. The branches need if
                // constexpr because each reads fields that other payloads lack.
                const auto& e = *boxed;
                std::string text = "@" + std::to_string(entry.time) + " ";
                if constexpr (std::is_same_v<payload_t, thread_context_switch_event_t<task_id_t>>) {
                    // A switch at time 10 on cpu 2 to thread 101 of process 100 with preempted 1
                    // reads "@10 switch cpu 2 to 100/101 reason 1".
                    text += "switch cpu " + std::to_string(e.cpu) + " to " + task_text(e.task) + " reason " +
                            std::to_string(e.preempted);
                } else if constexpr (std::is_same_v<payload_t, idle_event_t>) {
                    text += "idle core " + std::to_string(e.core) + (e.state ? " running" : " idle");
                } else if constexpr (std::is_same_v<payload_t, counter_event_t<task_id_t>>) {
                    // The value is printed as signed, so 64 one-bits read as -1. A missing core
                    // gives "-", which keeps it apart from core 0.
                    text += "counter " + key_text(e.counter) + " core " + (e.core ? std::to_string(*e.core) : "-") +
                            " task " + task_text(e.task) + " value " + std::to_string(static_cast<std::int64_t>(e.value));
                } else if constexpr (std::is_same_v<payload_t, activity_switch_event_t<task_id_t>>) {
                    text += "activity " + key_text(e.counter) + " core " + (e.core ? std::to_string(*e.core) : "-") +
                            " task " + task_text(e.task) + " slot " + std::to_string(e.slot) + " activity " +
                            std::to_string(e.activity);
                } else if constexpr (std::is_same_v<payload_t, annotation_bookmark_event_t<task_id_t>>) {
                    text += "bookmark " + task_text(e.task) + " colour " + std::to_string(e.colour) + " " + e.text;
                } else if constexpr (std::is_same_v<payload_t, annotation_text_name_channel_event_t<task_id_t>>) {
                    text += "channel name " + task_text(e.task) + " source " + std::to_string(e.source) + " group " +
                            std::to_string(e.group) + " " + e.name;
                } else if constexpr (std::is_same_v<payload_t, annotation_text_event_t<task_id_t>>) {
                    text += "text " + task_text(e.task) + " source " + std::to_string(e.source) + " colour " +
                            std::to_string(e.colour) + " " + e.text;
                } else {
                    // A payload without a branch still gets its line and time, so the number and
                    // order of the texts match the queue.
                    text += "other";
                }
                texts.push_back(std::move(text));
            },
            entry.event);
    }
    return texts;
}

}
