// Samples in pass two: the context switches that stand in for scheduler records, the counter
// values of the sample's period or group read, and the backtrace event with its prepared call chain.

#include "core/assertion_failure.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "data-source/perf/types.hpp"
#include "zqcformat/capture/detail/counter_entries.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"
#include "zqcformat/pass_two/call_chain_context.hpp"
#include "zqcformat/pass_two/kernel_tracepoint_processor.hpp"
#include "zqcformat/pass_two/make_task_id.hpp"
#include "zqcformat/pass_two/perf_record_dispatcher.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using ds::perf::perf_attrib_flags_t;
using ds::perf::perf_type_id_t;
using st = ds::perf::perf_sample_type_t;

// Config numbers of the kernel's software events, fixed by the perf interface.
constexpr std::uint64_t software_cpu_clock = 0;
constexpr std::uint64_t software_task_clock = 1;
constexpr std::uint64_t software_context_switches = 3;

// The type must be tested along with the config, since config numbers are reused between types: 0
// is also the config of a hardware event.
bool is_software(const ds::perf::perf_event_attr_t& attribute, std::uint64_t config)
{
    return attribute.type == perf_type_id_t::software && attribute.config == config;
}

/// The counter definition of an attribute key, or null.
const capture::detail::counter_entry_t* series_of(const capture::detail::counter_entries_t& counters, std::int32_t key)
{
    return counters.find(static_cast<std::uint32_t>(key));
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes)
{
    for (const std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}

// A tracepoint attribute carries the tracepoint's id in config. Null means either another kind of
// event or no format known, and callers take both the same way.
const ds::ftrace::tracepoint_format_t* perf_record_dispatcher_t::format_of(const ds::perf::perf_event_attr_t& attribute) const
{
    if (attribute.type != perf_type_id_t::tracepoint || state_.tracepoint_formats == nullptr) {
        return nullptr;
    }
    return state_.tracepoint_formats->find_format(static_cast<std::int64_t>(attribute.config));
}

// True means the tracepoint reports values of its own, so the period or group-read delta that perf
// gives for it must not be counted as well. With a format the name decides, and a name outside the
// fixed ones counts only if a counter is bound to one of its fields. Without a format the counter
// definition decides.
bool perf_record_dispatcher_t::is_value_tracepoint(const ds::ftrace::tracepoint_format_t* format, std::uint64_t id) const
{
    if (format != nullptr) {
        const std::string_view name = ds::ftrace::tracepoint_short_name(format->name);
        if (name == "sched_switch" || name == "cpu_idle") {
            return false;
        }
        if (name == "cpu_frequency" || starts_with_any(name, {"vosk_", "pellux_"})) {
            return true;
        }
        const counter_record_t* bound =
            state_.tracepoint_counters != nullptr ? state_.tracepoint_counters->find(name) : nullptr;
        return bound != nullptr && !bound->common.ftrace_tracepoint_field.empty();
    }
    const auto key = perf_.attributes.find_by_id(id);
    if (!key) {
        return false;
    }
    const auto* series = series_of(counters_, *key);
    if (series == nullptr) {
        return false;
    }
    return !series->record.common.ftrace_tracepoint_field.empty() ||
           series->record.common.basic_properties.device_type.basic_device_type == basic_device_type_t::gpu;
}

// A small direct-mapped cache in front of the attribute and counter lookups. Ids that leave the
// same remainder share a slot and evict each other: with 64 slots, 5 and 69 would. The reference
// therefore holds only until the next call. Unknown ids are cached as well, with an empty key.
perf_record_dispatcher_t::group_member_t& perf_record_dispatcher_t::group_member(std::uint64_t id)
{
    group_member_t& member = group_members_[id % group_members_.size()];
    // The valid flag is needed because an untouched slot could otherwise pass for a cached id 0.
    if (member.valid && member.id == id) {
        return member;
    }
    // The reset also clears the pointer to the previous value, which belonged to the evicted id.
    // The value itself stays in state_ and is found again by instance.
    member = {};
    member.id = id;
    member.valid = true;
    member.key = perf_.attributes.find_by_id(id);
    if (member.key) {
        member.metric = perf_.metric_event_keys.contains(*member.key);
        member.attribute = perf_.attributes.find_by_key(*member.key);
        member.series = series_of(counters_, *member.key);
    }
    return member;
}

// Returns true at most once per CPU. For CPU 3 the first call inserts it and sets bit 3, and later
// calls stop at the mask. CPUs from 64 up use the set each time, as shifting a 64-bit value that
// far is undefined.
bool perf_record_dispatcher_t::first_switch_on(std::uint32_t cpu)
{
    // The set is only ever added to: a CPU below 64 found in it once is answered from the mask.
    if (cpu < 64 && ((switch_cpus_known_ >> cpu) & 1U) != 0) {
        return false;
    }
    const bool added = state_.seen_switch_cpus.insert(cpu).second;
    if (cpu < 64) {
        switch_cpus_known_ |= std::uint64_t{1} << cpu;
    }
    return added;
}

// Decodes the sample, then pushes up to three kinds of events at the same time stamp: switches
// first, then counters, then the backtrace. Leaving early after the counters is normal and still
// returns true, since the record has been consumed and the block can go on.
bool perf_record_dispatcher_t::on_sample(std::uint64_t start,
                                         const header_t& header,
                                         cursor_t& cursor,
                                         const perf_record_context_t& context)
{
    const auto& attributes = perf_.attributes;
    // The chain of the last backtrace went with it into the queue: decode into a handed-back buffer.
    if (spare_chains_ != nullptr) {
        spare_chains_->take(sample_.callchain);
    }
    ds::perf::ring_buffer_parser_t::decode_sample(attributes.common_sample_type, attributes, cursor,
                                                  ds::perf::perf_sample_depth_t::full, sample_);
    finish(start, cursor, context);
    if (sample_.attribute == nullptr) {
        CORVANE_FAIL("e.common.attrib != nullptr");
    }
    const ds::perf::perf_event_attr_t& attribute = *sample_.attribute;
    const std::uint32_t cpu = ds::perf::record_cpu(&attribute, sample_.cpu, context.block_cpu);
    const auto time = map(state_.cpu_times.update_if_timed(cpu, sample_.time, &attribute));
    std::optional<task_id_t> task_id;
    if (attribute.has_sample(st::tid)) {
        task_id = make_task_id(sample_.pid(), sample_.tid());
    }

    // Without scheduler records, the samples tell which thread runs on a CPU.
    const auto push_switch = [&](const task_id_t& task) {
        output_.push(time, thread_context_switch_event_t<task_id_t>{task, cpu, 0});
    };
    bool switched = false;
    // The first sample on a CPU names its running thread even when scheduler records exist,
    // because those only tell of later changes.
    if (task_id && first_switch_on(cpu)) {
        push_switch(*task_id);
        switched = true;
    }
    if (!perf_.perf_capability) {
        // With a fixed period of 1 there is a sample for each switch, taken as the thread leaves
        // the CPU, so the CPU passes to task 0 until another sample names a thread. If it is also
        // the first sample on the CPU, the thread's own switch goes out just before.
        if (is_software(attribute, software_context_switches) && attribute.sample_period == 1
            && !attribute.has_flag(perf_attrib_flags_t::freq)) {
            push_switch(task_id_t{0, false, 0});
        }
        else if (task_id && !switched) {
            push_switch(*task_id);
        }
    }

    const ds::ftrace::tracepoint_format_t* format = format_of(attribute);
    tracepoint_result_t tracepoint;
    // If this is skipped, the result keeps neither counter key nor switch state, and the sample is
    // treated like one of any other event.
    if (format != nullptr && state_.tracepoints != nullptr) {
        tracepoint = state_.tracepoints->process(time, cpu, task_id, *format, sample_.raw, false);
    }

    // The sample's values, chain and registers go into one event kept from sample to sample.
    std::vector<backtrace_counter_value_t>& values = backtrace_.values;
    values.clear();
    bool is_metric_sample = false;
    const bool inherit = attribute.has_flag(perf_attrib_flags_t::inherit);
    const auto push_counter = [&](std::uint32_t key, std::uint64_t value) {
        output_.push(time, counter_event_t<task_id_t>{cpu, task_id, capture_counter_key_t{key}, value});
    };
    if (attribute.has_sample(st::read)) {
        // The same choice of id must be made for all samples of a stream, as throttle marks and
        // this lookup meet only through the instance number.
        const std::uint64_t instance =
            state_.instance_ids.id_of(sample_.stream_id != 0 ? sample_.stream_id : sample_.id, task_id, inherit);
        std::vector<backtrace_counter_value_t>& plain = plain_values_;
        std::vector<backtrace_counter_value_t>& metric = metric_values_;
        plain.clear();
        metric.clear();
        bool negative = false;
        for (const auto& entry : sample_.read_values.entries) {
            group_member_t& resolved = group_member(entry.id);
            // An id that belongs to no known attribute can't be named in an event, so its value is
            // passed over.
            if (!resolved.key) {
                continue;
            }
            // A member counted per thread has a value per thread; a machine-wide one keeps where
            // its value lies.
            std::uint64_t* previous_value = resolved.previous;
            if (inherit || previous_value == nullptr) {
                const std::uint64_t member_instance = state_.instance_ids.id_of(entry.id, task_id, inherit);
                previous_value = &state_.previous_group_values[member_instance];
                if (!inherit) {
                    // The pointer outlives this sample, so previous_group_values must be a
                    // container whose elements stay put on insert. Inherited members can't use it,
                    // because the next sample may come from another thread.
                    resolved.previous = previous_value;
                }
            }
            std::uint64_t& previous = *previous_value;
            // Group reads give running totals. 1500 after 1000 gives 500; 900 after 1000 wraps as
            // unsigned and becomes -100 through the cast.
            const auto delta = static_cast<std::int64_t>(entry.value - previous);
            // Stored before any of the exits below, so a member that is filtered out, or a sample
            // whose values are dropped, still moves the baseline and its delta isn't added to the
            // next one.
            previous = entry.value;
            // One member going back is enough to reject the values of the whole sample, metric
            // members included.
            negative = negative || delta < 0;
            const auto counter_key = static_cast<std::uint32_t>(*resolved.key);
            // Metric members give no counter event of their own; they reach the output only
            // through the backtrace.
            if (resolved.metric) {
                if (delta != 0) {
                    metric.push_back({counter_key, delta});
                }
                continue;
            }
            const auto* member = resolved.attribute;
            CORVANE_CHECK(member != nullptr);
            if (member->type == perf_type_id_t::tracepoint && is_value_tracepoint(format_of(*member), entry.id)) {
                continue;
            }
            const auto* series = resolved.series;
            if (series == nullptr) {
                continue;
            }
            if (series->record.common.basic_properties.is_process_counter == is_process_counter_t::yes) {
                CORVANE_FAIL("!series->is_thread_counter()");
            }
            // The counter event goes out even for a delta of 0 and before the throttle test below.
            // Only non-zero deltas are kept for the backtrace.
            push_counter(counter_key, static_cast<std::uint64_t>(delta));
            if (delta != 0) {
                plain.push_back({counter_key, delta});
            }
        }
        // A sample right after an unthrottle, or one whose counters went back, keeps no values: its
        // deltas span the time the counters were stopped.
        // Nearly always neither is held: no lookup then.
        const bool throttled = !state_.throttled.empty() && state_.throttled.contains(instance);
        const bool unthrottled = !state_.unthrottled.empty() && state_.unthrottled.contains(instance);
        // The mark is used up by one sample. If the instance has been throttled again meanwhile,
        // the mark stays and the branches below drop the values instead.
        if (unthrottled && !throttled) {
            state_.unthrottled.erase(instance);
            // The values stay empty, but a sample with metric deltas alone must still be
            // classified as metric to get its backtrace.
            is_metric_sample = plain.empty() && !metric.empty();
        }
        else if (!plain.empty()) {
            // Plain deltas win: metric ones are used only if no plain counter moved. With the
            // values dropped here, the sample gets a backtrace only if it is a switch or a timer.
            if (!unthrottled && !negative) {
                values.assign(plain.begin(), plain.end());
            }
        }
        else if (!metric.empty()) {
            is_metric_sample = true;
            if (!unthrottled && !negative) {
                values.assign(metric.begin(), metric.end());
            }
        }
    }
    else if (attribute.type == perf_type_id_t::tracepoint && is_value_tracepoint(format, sample_.id)) {
        // The tracepoint gave its own values; its period counts nothing.
    }
    else {
        std::uint64_t period = sample_.period;
        if (!attribute.has_sample(st::period)) {
            // In frequency mode sample_period shares its storage with the frequency, so 4000 there
            // would mean samples per second and not events counted.
            if (attribute.has_flag(perf_attrib_flags_t::freq)) {
                CORVANE_FAIL("!(attribute.flag_bits & ds::perf::perf_attrib_flags_t::freq)");
            }
            period = attribute.sample_period;
        }
        // The key found by the tracepoint processor comes before the one defined for the
        // attribute.
        std::optional<std::uint32_t> key = tracepoint.counter_key;
        if (!key) {
            if (const auto* series = series_of(counters_, sample_.key)) {
                key = series->record.key;
            }
        }
        if (key && period != 0) {
            push_counter(*key, period);
            values.push_back({*key, static_cast<std::int64_t>(period)});
        }
    }

    // The order decides where several cases fit. Switches and timers are kept without values, so a
    // cpu-clock sample always passes this step, while a hardware event with no values ends here
    // with no backtrace.
    sample_classification_t kind;
    std::uint32_t switch_state = 0;
    if (tracepoint.switch_state) {
        CORVANE_CHECK(!is_metric_sample);
        kind = sample_classification_t::context_switch;
        switch_state = *tracepoint.switch_state;
    }
    else if (is_metric_sample) {
        kind = sample_classification_t::metric;
    }
    else if (is_software(attribute, software_context_switches)) {
        kind = sample_classification_t::context_switch;
    }
    else if (is_software(attribute, software_cpu_clock) || is_software(attribute, software_task_clock)) {
        kind = sample_classification_t::timer;
    }
    else if (!values.empty()) {
        kind = sample_classification_t::event;
    }
    else {
        return true;
    }

    const auto& registers = sample_.user_regs;
    // The low three bits of misc give the CPU mode, which tells whether the instruction pointer
    // was in kernel or user code. The chain is rewritten in place, and only now, so that samples
    // dropped above don't pay for it.
    prepare_callchain_in_place(registers.aarch64_numbering, registers.abi, header.misc & 7u, sample_.ip,
                               registers.program_counter(), sample_.callchain,
                               attribute.has_flag(perf_attrib_flags_t::exclude_callchain_kernel));
    if (sample_.callchain.empty()) {
        return true;
    }
    // Samples without a thread are fine up to this point; a backtrace has to belong to one.
    CORVANE_CHECK(!!task_id);
    // The values are already in place, since they were collected through a reference into this
    // event. The other fields still hold the last sample's data and must be set on every path that
    // reaches the push.
    backtrace_.kind = kind;
    backtrace_.switch_state = switch_state;
    backtrace_.cpu = cpu;
    backtrace_.task = *task_id;
    // Swapped, not moved: the decoder refills the event's old buffers next time.
    backtrace_.call_chain.swap(sample_.callchain);
    std::swap(backtrace_.registers, sample_.user_regs);
    // The queue packs the sample and leaves the event as it was; a queue that takes it over
    // leaves it empty, and the next sample fills it again either way.
    output_.push(time, std::move(backtrace_));
    return true;
}

}
