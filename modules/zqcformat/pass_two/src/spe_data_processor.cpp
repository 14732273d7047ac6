/*
 * Decodes each CPU's SPE data and queues its records as timed events, with bookmarks where data
 * was lost or came back. process_until and finish run process_aux for each CPU; it decodes the AUX
 * ranges and passes completed records to handle_record, which settles the time, applies earlier
 * task switches and AUX flags, and attributes the record to the current task. A record past the
 * limit stops the CPU, and the next call resumes from there. add_cpu must come before
 * add_task_switch, and switches must arrive before processing passes their time. The CPUs share
 * the interval times and the mismatch flag.
 */
#include "zqcformat/pass_two/spe_data_processor.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/spe/spe_packet_processor.hpp"
#include "data-source/spe/spe_raw_decoder.hpp"
#include "zqcformat/events/warning.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace corvane::zqcformat::pass_two {
namespace {

constexpr std::uint64_t aux_flag_truncated = 0x01;
constexpr std::uint64_t aux_flag_overwrite = 0x02;
constexpr std::uint64_t aux_flag_partial = 0x04;
constexpr std::uint64_t aux_flag_collision = 0x08;
// A collision is not among the losses: it gets its own bookmark and does not mark the CPU's data
// as missing.
constexpr std::uint64_t aux_flags_data_lost = aux_flag_truncated | aux_flag_overwrite | aux_flag_partial;

/// The time before the capture start, as the checks name it.
struct delta_timestamp_t {
    static constexpr std::int64_t before_start = -1;
};

constexpr std::uint32_t red = 0xffff0000;
constexpr std::uint32_t green = 0xff00ff00;
constexpr task_id_t no_task{0, false, 0};
/// Set in the instruction address for kernel addresses.
constexpr std::uint64_t kernel_address_bit = std::uint64_t{1} << 55;

constexpr const char* invalid_data_title = "Invalid SPE data";
constexpr const char* invalid_data_text =
    "The CONTEXTIDR value does not match the current active thread. The capture contains incorrect timestamp "
    "information or missing data. SPE samples may not be accurate.";

void bookmark(pass_two_event_queue_t& queue, std::int64_t t, std::uint32_t colour, std::string text)
{
    queue.push(t, annotation_bookmark_event_t<task_id_t>{no_task, colour, std::move(text)});
}

}

// Calling this again for a CPU replaces its ranges and positions but leaves the rest of its state,
// such as the read position and last time, as it was.
void spe_data_processor_t::add_cpu(std::uint32_t cpu,
                                   std::vector<state::aux_range_entry_t> ranges,
                                   std::vector<spe_aux_position_t> positions)
{
    spe_cpu_state_t& state = cpus_[cpu];
    state.ranges = std::move(ranges);
    state.positions = std::move(positions);
}

// A switch for a CPU that add_cpu never named is ignored. Otherwise its time must not lie before
// what was already processed, since records up to there have been given their task.
void spe_data_processor_t::add_task_switch(std::int64_t timestamp, std::uint32_t cpu, const task_id_t& task)
{
    const auto it = cpus_.find(cpu);
    if (it == cpus_.end()) {
        return;
    }
    CORVANE_CHECK((it->second.last_timestamp == delta_timestamp_t::before_start) || (timestamp >= it->second.last_timestamp));
    spe_cpu_state_t& state = it->second;
    // Switches may arrive out of order: after times 10, 20 and 15 the flag is false, and it stays
    // so until process_aux sorts the list.
    state.switches_sorted = state.switches.empty() || (state.switches_sorted && timestamp >= state.switches.back().timestamp);
    state.switches.push_back({timestamp, task});
}

// Stops at the first switch later than until, so the list must be sorted; process_aux sees to that
// before it handles records.
void spe_data_processor_t::apply_switches(spe_cpu_state_t& state, std::int64_t until)
{
    auto& switches = state.switches;
    while (state.applied_switches < switches.size() && switches[state.applied_switches].timestamp <= until) {
        const task_id_t& next = switches[state.applied_switches].task;
        // A thread that left the CPU starts its intervals afresh.
        last_record_time_by_tid_.erase(state.current_task.tid);
        last_record_time_by_tid_.erase(next.tid);
        state.current_task = next;
        ++state.applied_switches;
    }
    // Once the last switch is applied the list is emptied, so it does not grow over the whole
    // capture. The index has to go back to zero with it.
    if (state.applied_switches == switches.size() && !switches.empty()) {
        switches.clear();
        state.applied_switches = 0;
        state.switches_sorted = true;
    }
}

void spe_data_processor_t::make_restored_bookmark(std::int64_t t, std::uint32_t cpu)
{
    bookmark(queue_, t, green,
             "SPE Aux data restored.\n\nPreviously throttled buffer resumed receiving data from CPU #" + std::to_string(cpu));
}

// Returns true just when a new loss was bookmarked; a collision alone gives false. With a loss at
// 100, a record at 150 and another loss at 200, it marks the data restored at 150 and missing
// again at 200.
bool spe_data_processor_t::report_flags(std::uint32_t cpu, spe_cpu_state_t& state, std::uint64_t flags, std::int64_t t)
{
    if ((flags & aux_flag_collision) != 0) {
        bookmark(queue_, t, red, "SPE collision event.\n\nSampling rate may be too high for CPU #" + std::to_string(cpu));
    }
    if ((flags & aux_flags_data_lost) == 0) {
        return false;
    }
    if (state.missing) {
        // No record has come since the earlier loss, so this one continues it and gets no second
        // bookmark.
        if (state.resume_time >= t) {
            return false;
        }
        make_restored_bookmark(state.resume_time, cpu);
        state.resume_time = spe_cpu_state_t::no_resume_time;
    }
    state.missing = true;
    bookmark(queue_, t, red,
             "SPE Aux data missing.\n\nSampling rate may be too high, data buffer too small, or capture output too slow "
             "for CPU #"
                 + std::to_string(cpu));
    // A resume time at or before this loss comes from records that preceded it and would end the
    // gap too early. Clearing it lets the next record set a new one.
    if (t >= state.resume_time) {
        state.resume_time = spe_cpu_state_t::no_resume_time;
    }
    return true;
}

// The record must have a pc, which handle_record tests first. The task is the CPU's current one,
// so the switches up to t must already be applied.
void spe_data_processor_t::emit(std::uint32_t cpu,
                                const spe_cpu_state_t& state,
                                const ds::spe::spe_record_t& record,
                                std::int64_t t,
                                std::optional<std::uint64_t> interval)
{
    queue_.push(t, spe_record_event_t<task_id_t, std::uint64_t>{cpu, state.current_task, *record.pc,
                                                                spe_record_counters_t(record.counters.begin(), record.counters.end()),
                                                                record.events, record.data_source,
                                                                record.operation_class, record.operation_subclass,
                                                                record.present, interval});
}

// Returns false for a record later than limit, before any of the CPU's state is changed, so that
// process_aux can decode the same record again under a later limit.
bool spe_data_processor_t::handle_record(std::uint32_t cpu,
                                         spe_cpu_state_t& state,
                                         const ds::spe::spe_record_t& record,
                                         std::uint64_t end_position,
                                         std::int64_t limit)
{
    auto& device_state = state;
    std::size_t covering = state.next_position;
    // Finds the first AUX record whose data reaches the end of this SPE record. With ends at 4096
    // and 8192, a record ending at 5000 belongs to the second.
    while (covering < state.positions.size() && state.positions[covering].end_position < end_position) {
        ++covering;
    }
    const spe_aux_position_t* event_index_entry = covering < state.positions.size() ? &state.positions[covering] : nullptr;
    CORVANE_CHECK((event_index_entry == nullptr) || (device_state.last_timestamp <= event_index_entry->timestamp));

    const std::int64_t mapped = static_cast<std::int64_t>(mapper_.map_spe(record.timestamp.value_or(0)));
    // The time never goes backwards and never passes that of the covering AUX record. With a last
    // time of 100 and an AUX time of 120, a mapped time of 90 becomes 100 and one of 130 becomes
    // 120.
    std::int64_t t = std::max(state.last_timestamp, mapped);
    if (event_index_entry != nullptr) {
        t = std::min(event_index_entry->timestamp, t);
    }
    if (t > limit) {
        return false;
    }

    // The AUX records before this one, each at its own time but not after the record.
    std::int64_t seen = -1;
    for (; state.next_position < covering; ++state.next_position) {
        const spe_aux_position_t& entry = state.positions[state.next_position];
        const std::int64_t te = std::max(state.last_timestamp, std::min(entry.timestamp, t));
        apply_switches(state, te);
        if (report_flags(cpu, state, entry.flags, te)) {
            seen = std::max(seen, te);
        }
        state.last_timestamp = te;
    }
    // A switch at exactly t takes effect before the record is attributed, so the record goes to
    // the incoming task.
    apply_switches(state, t);
    state.last_timestamp = t;

    std::optional<std::uint64_t> interval;
    if (t >= 0) {
        // The interval is the time since the same thread's previous record: records at 100 and 130
        // give the second one 30. The first after a switch has none, because apply_switches erased
        // the thread's entry.
        const auto [it, inserted] = last_record_time_by_tid_.try_emplace(state.current_task.tid, t);
        if (!inserted) {
            interval = static_cast<std::uint64_t>(t - it->second);
            it->second = t;
        }
    }

    if (record.pc) {
        // A record without a context id is accepted as it is. A match clears the flag, so a later
        // mismatch is reported afresh.
        if (!record.context_id || *record.context_id == state.current_task.tid) {
            emit(cpu, state, record, t, interval);
            context_mismatch_reported_ = false;
        }
        else if (state.current_task.tid == 0 && !state.current_task.pid_valid && (*record.pc & kernel_address_bit) != 0) {
            // The idle task runs kernel code under any context id.
            emit(cpu, state, record, t, interval);
        }
        else if (!context_mismatch_reported_) {
            context_mismatch_reported_ = true;
            queue_.push(t, warning_event_t<std::optional<task_id_t>>{
                               std::nullopt, invalid_data_title, invalid_data_text,
                               static_cast<std::uint32_t>(analysis::warning_category_t::corruption),
                               static_cast<std::uint32_t>(analysis::warning_severity_t::high)});
            queue_.push(t, annotation_bookmark_event_t<task_id_t>{
                               std::nullopt, red, std::string(invalid_data_title) + ". " + invalid_data_text});
        }
    }
    // The record shows that data flows again, unless a loss was bookmarked at this very time; then
    // a later record has to show it.
    if (seen < t) {
        state.resume_time = std::min(state.resume_time, t);
    }
    return true;
}

// Takes one CPU up to limit, which must not lie before the time already reached. It may stop
// inside a range; the position kept in the state is the end of the last handled record.
std::int64_t spe_data_processor_t::process_aux(std::uint32_t cpu, spe_cpu_state_t& state, std::int64_t limit)
{
    auto& device_state = state;
    const std::int64_t final_timestamp = limit;
    CORVANE_CHECK((device_state.last_timestamp == delta_timestamp_t::before_start) || (final_timestamp >= device_state.last_timestamp));
    if (!state.switches_sorted) {
        // The applied switches are removed before sorting, so that a late arrival cannot move in
        // among them and shift the index.
        state.switches.erase(state.switches.begin(),
                             state.switches.begin() + static_cast<std::ptrdiff_t>(state.applied_switches));
        // Switches with equal times keep their order of arrival, so the last one added stays the
        // one in force.
        std::stable_sort(state.switches.begin(), state.switches.end(),
                         [](const spe_task_switch_t& a, const spe_task_switch_t& b) { return a.timestamp < b.timestamp; });
        state.applied_switches = 0;
        state.switches_sorted = true;
    }

    // The slot stays filled between records, so each record is copied into the storage of the
    // last; the count of records output tells whether a completed record had content.
    std::optional<ds::spe::spe_record_t> slot;
    ds::spe::spe_packet_processor_t packets(slot);
    ds::spe::spe_raw_decoder_t decoder(packets);
    std::uint64_t records_handled = 0;
    bool stopped = false;
    while (!stopped && state.range_index < state.ranges.size()) {
        const state::aux_range_entry_t& range = state.ranges[state.range_index];
        // A call that resumes inside a range keeps the spans already loaded and the position in
        // them.
        if (state.loaded_range != state.range_index) {
            state.spans = loader_.load(cpu, range.aux_offset, range.aux_size);
            state.loaded_range = state.range_index;
            state.span_index = 0;
            state.span_offset = 0;
        }
        // Bytes of the range before the current span.
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < state.span_index; ++i) {
            before += state.spans[i].size();
        }
        // The walk uses local copies, and the state moves on after a completed record. When a
        // record is refused, the next call starts at its first byte with a new decoder.
        std::size_t span_index = state.span_index;
        std::size_t offset = state.span_offset;
        while (span_index < state.spans.size()) {
            const std::span<const std::byte> span = state.spans[span_index];
            const auto result = decoder.feed(span.subspan(offset));
            offset += result.consumed;
            if (result.record_completed) {
                const bool fresh = packets.records_output() != records_handled;
                records_handled = packets.records_output();
                // The end position counts from the start of the AUX data, as the positions do: a
                // range at 4096, 1024 bytes in earlier spans and an offset of 64 give 5184.
                if (fresh && !handle_record(cpu, state, *slot, range.aux_offset + before + offset, limit)) {
                    stopped = true;
                    break;
                }
                state.span_index = span_index;
                state.span_offset = offset;
            }
            // The decoder is not reset between spans, so a record may begin in one span and end in
            // the next.
            if (offset == span.size()) {
                before += span.size();
                ++span_index;
                offset = 0;
            }
        }
        if (stopped) {
            break;
        }
        // The range is used up: what it left unfinished is dropped.
        ++state.range_index;
        state.loaded_range.reset();
        state.spans.clear();
        state.span_index = 0;
        state.span_offset = 0;
        decoder.reset();
        packets.reset();
    }

    // AUX records up to the limit that no SPE record has passed still have to apply their switches
    // and report their flags.
    for (; state.next_position < state.positions.size() && state.positions[state.next_position].timestamp <= limit;
         ++state.next_position) {
        const spe_aux_position_t& entry = state.positions[state.next_position];
        const std::int64_t te = std::max(state.last_timestamp, entry.timestamp);
        apply_switches(state, te);
        report_flags(cpu, state, entry.flags, te);
        state.last_timestamp = te;
    }
    // The CPU now counts as processed up to the limit even if nothing happened, so later records
    // are placed no earlier than this.
    state.last_timestamp = limit;
    return limit;
}

void spe_data_processor_t::process_until(std::int64_t limit)
{
    for (auto& [cpu, state] : cpus_) {
        process_aux(cpu, state, limit);
    }
    // Restored bookmarks wait until here because a later loss seen in process_aux may already have
    // closed the gap and opened another.
    for (auto& [cpu, state] : cpus_) {
        if (state.missing && state.resume_time <= limit) {
            make_restored_bookmark(state.resume_time, cpu);
            state.missing = false;
            state.resume_time = spe_cpu_state_t::no_resume_time;
        }
    }
}

// With the largest possible limit no record is refused, so the ranges are read to their end. It
// also leaves each CPU's last time at that maximum, so add_task_switch would fail its check
// afterwards.
void spe_data_processor_t::finish()
{
    for (auto& [cpu, state] : cpus_) {
        process_aux(cpu, state, std::numeric_limits<std::int64_t>::max());
    }
    for (auto& [cpu, state] : cpus_) {
        // Data that never resumed after its last loss has nothing to mark as restored.
        if (state.missing && state.resume_time != spe_cpu_state_t::no_resume_time) {
            make_restored_bookmark(state.resume_time, cpu);
        }
        state.missing = false;
        state.resume_time = spe_cpu_state_t::no_resume_time;
    }
}

}
