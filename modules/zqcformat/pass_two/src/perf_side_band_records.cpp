// The side-band records of pass two: each handler finishes its record, takes its time and task by
// the shared rules and queues what it means for the thread model, the scheduler stream and the
// warnings.

#include "core/log_record.hpp"
#include "data-source/perf/codec/read_record_decoder.hpp"
#include "data-source/perf/types.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"
#include "zqcformat/pass_two/make_task_id.hpp"
#include "zqcformat/pass_two/perf_record_dispatcher.hpp"
#include "zqcformat/pass_two/spe_data_processor.hpp"
#include "zqcformat/capture/detail/spe_target_description_mapper.hpp"
#include "core/assertion_failure.hpp"

#include <stdexcept>
#include <string_view>

namespace corvane::zqcformat::pass_two {
namespace {

using misc = ds::perf::perf_record_misc_t;

// The name is compared for equality, so a mapping whose name merely starts with this text is still
// queued as code.
constexpr std::string_view anonymous_mapping = "//anon";
constexpr const char* lost_data_text = "Some data was lost during the capture process. This report will be incomplete.";
constexpr std::uint32_t lost_data_colour = 0xffff0000;

/// The task a CPU runs when no thread is switched in.
constexpr task_id_t no_task{0, false, 0};

// An attribute counts as SPE when its aux_watermark is non-zero. A null attribute gives false, so
// handlers may pass id.attribute on without a test of their own.
bool is_spe_attribute(const ds::perf::perf_event_attr_t* attribute)
{
    return attribute != nullptr && attribute->aux_watermark != 0;
}

// The low half of the word is the pid and the high half the tid: 0x0000002B0000002A gives pid 42
// and tid 43.
task_id_t task_of(std::uint64_t tid_word)
{
    return make_task_id(static_cast<std::int32_t>(tid_word & 0xFFFFFFFF), static_cast<std::int32_t>(tid_word >> 32));
}

// Reduces the header bit to the 1 or 0 that the context switch event carries. The bit is read
// without a look at switch_out, so the result follows the header for either direction.
std::uint32_t preempt_flags(std::uint16_t header_misc)
{
    return (header_misc & misc::switch_out_preempt) != 0 ? 1 : 0;
}

// Both kinds of loss record share the text, category and severity here; the callers choose the
// title. The task may be empty, which leaves the warning without a thread.
warning_event_t<std::optional<task_id_t>> lost_data_warning(std::optional<task_id_t> task, const char* title)
{
    return {task, title, lost_data_text, static_cast<std::uint32_t>(analysis::warning_category_t::corruption),
            static_cast<std::uint32_t>(analysis::warning_severity_t::high)};
}

}

// The fixed words of the record arrive as arguments, so the cursor must stand at the file name on
// entry. The time is taken before the mapping is judged, so a mapping that is dropped still passes
// through trailer_time like one that is queued.
bool perf_record_dispatcher_t::on_mmap(std::uint64_t start,
                                       const header_t& header,
                                       cursor_t& cursor,
                                       const perf_record_context_t& context,
                                       std::uint64_t tid_word,
                                       std::uint64_t addr,
                                       std::uint64_t len,
                                       std::uint64_t pgoff)
{
    // The reads must keep this order: the trailer starts where the name ends, and finish takes the
    // cursor after both.
    std::string filename = cursor.read_string();
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const auto time = trailer_time(id, ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu));
    // Data mappings and anonymous memory hold no code.
    if ((header.misc & misc::mmap_data) != 0 || filename == anonymous_mapping) {
        return true;
    }
    output_.push(time, thread_mmap_event_t<task_id_t>{task_of(tid_word), pgoff, addr, len, std::move(filename)});
    return true;
}

bool perf_record_dispatcher_t::on_lost(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context)
{
    cursor.read_word();  // id
    cursor.read_word();  // lost
    // Stays empty when the record has no trailer; the warning and the bookmark are then queued
    // without a task.
    std::optional<task_id_t> task;
    state::delta_timestamp_t time;
    if (cursor.has_words()) {
        const auto id = extract_sample_id(cursor);
        finish(start, cursor, context);
        time = trailer_time(id, ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu));
        task = trailer_task(id);
    }
    else {
        // Without a trailer the record takes its ring buffer's last time.
        finish(start, cursor, context);
        time = map(state_.cpu_times.update_if_timed(context.block_cpu, 0, nullptr));
    }
    // The time is compared as a signed number because a loss before the capture start has a
    // negative time. Such a loss is not reported, though its record has been read to the end.
    if (static_cast<std::int64_t>(time) < 0) {
        return true;
    }
    output_.push(time, lost_data_warning(task, "Incomplete Capture"));
    output_.push(time, annotation_bookmark_event_t<task_id_t>{task, lost_data_colour, lost_data_text});
    return true;
}

// Unlike on_lost, this reads the trailer without first testing for more words, and it queues a
// warning with no bookmark beside it.
bool perf_record_dispatcher_t::on_lost_samples(std::uint64_t start,
                                               cursor_t& cursor,
                                               const perf_record_context_t& context)
{
    cursor.read_word();  // lost
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const auto time = trailer_time(id, ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu));
    if (static_cast<std::int64_t>(time) < 0) {
        return true;
    }
    output_.push(time, lost_data_warning(trailer_task(id), "Incomplete Capture (PERF_RECORD_LOST_SAMPLES)"));
    return true;
}

// A name change and an exec arrive as the same record; the comm_exec bit tells them apart and
// travels with the event as its last field.
bool perf_record_dispatcher_t::on_comm(std::uint64_t start,
                                       const header_t& header,
                                       cursor_t& cursor,
                                       const perf_record_context_t& context)
{
    const std::uint64_t tid_word = cursor.read_word();
    std::string comm = cursor.read_string();
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const auto time = trailer_time(id, ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu));
    output_.push(time, thread_rename_event_t<task_id_t>{task_of(tid_word), std::move(comm),
                                                                (header.misc & misc::comm_exec) != 0});
    return true;
}

// Exit and fork share one layout: each id word has the task's own id in its low half and the
// parent's in its high half. A pid_ppid of 0x0000006400000065 means pid 101 with parent pid 100.
bool perf_record_dispatcher_t::on_exit_or_fork(bool fork,
                                               std::uint64_t start,
                                               cursor_t& cursor,
                                               const perf_record_context_t& context)
{
    const std::uint64_t pid_ppid = cursor.read_word();
    const std::uint64_t tid_ptid = cursor.read_word();
    const std::uint64_t record_time = cursor.read_word();
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu);
    // The time comes from the record's own time word, not from trailer_time as in the other
    // handlers; the trailer serves to find the CPU and the attribute.
    const auto time = map(state_.cpu_times.update(cpu, id.attribute, record_time));
    const auto low = [](std::uint64_t word) { return static_cast<std::int32_t>(word & 0xFFFFFFFF); };
    const auto high = [](std::uint64_t word) { return static_cast<std::int32_t>(word >> 32); };
    const task_id_t task = make_task_id(low(pid_ppid), low(tid_ptid));
    if (fork) {
        // The parent goes first and the new task second; swapping them would turn the thread tree
        // round.
        output_.push(time, thread_fork_event_t<task_id_t>{make_task_id(high(pid_ppid), high(tid_ptid)), task});
    }
    else {
        output_.push(time, thread_exit_event_t<task_id_t>{task});
    }
    return true;
}

// Queues nothing. The result of trailer_time is dropped, so the call matters just for what it does
// to the time state. finish runs before the test of id, so it is reached even when the decoder
// returns no value.
bool perf_record_dispatcher_t::on_read(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context)
{
    const auto& attributes = perf_.attributes;
    const auto id = ds::perf::decode_read_record(attributes.common_sample_type, attributes, cursor);
    finish(start, cursor, context);
    if (id) {
        trailer_time(*id, ds::perf::record_cpu(id->attribute, id->cpu, context.block_cpu));
    }
    return true;
}

// Tells the SPE processor which task was on the CPU at the time of this AUX record, by adding it
// as a task switch. Records of other attributes are read and then passed over.
bool perf_record_dispatcher_t::on_aux(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context)
{
    // aux_offset, aux_size and flags: pass one recorded where the AUX data lies.
    for (int i = 0; i < 3; ++i) {
        cursor.read_word();
    }
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu);
    const auto time = trailer_time(id, cpu);
    if (!is_spe_attribute(id.attribute) || state_.spe == nullptr) {
        return true;
    }
    // An SPE record whose id belongs to no known key ends in CORVANE_FAIL instead of being
    // skipped. The use of *key further down relies on that macro not returning.
    const std::optional<std::int32_t> key = perf_.attributes.find_by_id(id.id);
    if (!key) {
        CORVANE_FAIL("invalid SPE aux event id");
    }
    // Only a CPU whose key has an SPE description delivers SPE data.
    if (!state_.spe_targets->record(cpu, static_cast<std::uint32_t>(*key))) {
        return true;
    }
    if (const auto task = trailer_task(id)) {
        state_.spe->add_task_switch(static_cast<std::int64_t>(time), cpu, *task);
    }
    return true;
}

// The task comes from the record's body, not from its trailer, so a switch is added even when the
// trailer names no task.
bool perf_record_dispatcher_t::on_itrace_start(std::uint64_t start,
                                               cursor_t& cursor,
                                               const perf_record_context_t& context)
{
    const task_id_t task = task_of(cursor.read_word());
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu);
    const auto time = trailer_time(id, cpu);
    if (is_spe_attribute(id.attribute) && state_.spe != nullptr) {
        state_.spe->add_task_switch(static_cast<std::int64_t>(time), cpu, task);
    }
    return true;
}

// The record has no task of its own, so the incoming thread is the one in the trailer, and a
// switch out puts no_task on the CPU. Without a task in the trailer the record is dropped in both
// directions and the CPU is not marked as seen.
bool perf_record_dispatcher_t::on_switch(std::uint64_t start,
                                         const header_t& header,
                                         cursor_t& cursor,
                                         const perf_record_context_t& context)
{
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu);
    const auto time = trailer_time(id, cpu);
    const auto trailer = trailer_task(id);
    if (!trailer) {
        return true;
    }
    const task_id_t task = (header.misc & misc::switch_out) != 0 ? no_task : *trailer;
    // Switches of an SPE attribute go to the SPE processor alone. Queuing them as well would put
    // them into the scheduler stream and mark the CPU as having switch records there.
    if (is_spe_attribute(id.attribute)) {
        if (state_.spe != nullptr) {
            state_.spe->add_task_switch(static_cast<std::int64_t>(time), cpu, task);
        }
        return true;
    }
    state_.seen_switch_cpus.insert(cpu);
    output_.push(time, thread_context_switch_event_t<task_id_t>{task, cpu, preempt_flags(header.misc)});
    return true;
}

// The task in the body is the next one on a switch out, but the previous one on a switch in, where
// it is left unused. A switch out stores it per CPU, so that a switch in without a trailer task
// can still name the thread.
bool perf_record_dispatcher_t::on_switch_cpu_wide(std::uint64_t start,
                                                  const header_t& header,
                                                  cursor_t& cursor,
                                                  const perf_record_context_t& context)
{
    const task_id_t next = task_of(cursor.read_word());
    const auto id = extract_sample_id(cursor);
    finish(start, cursor, context);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu);
    const auto time = trailer_time(id, cpu);
    const bool spe = is_spe_attribute(id.attribute);
    if (!spe) {
        state_.seen_switch_cpus.insert(cpu);
    }
    // The SPE and the scheduler streams keep separate announcements; with one map, a switch out of
    // one stream would be matched against a switch in of the other.
    auto& announced = spe ? state_.spe_switch_out_next_tasks : state_.switch_out_next_tasks;
    // Holds for a switch out, which leaves the CPU idle until the matching switch in, and for a
    // switch in with neither a trailer task nor an announcement.
    task_id_t incoming = no_task;
    if ((header.misc & misc::switch_out) != 0) {
        announced[cpu] = next;
    }
    else if (const auto trailer = trailer_task(id)) {
        const auto it = announced.find(cpu);
        // A mismatch is logged and the trailer wins: if tid 43 was announced and the trailer says
        // 50, the event carries 50. The announcement is not erased here, so it stays until the
        // next switch out on this CPU replaces it.
        if (it != announced.end() && it->second.tid != trailer->tid) {
            CORVANE_LOG(warning)
                << "Possible state tracking issue or data loss event. Previous outgoing tid does not match incoming tid";
        }
        incoming = *trailer;
    }
    else if (const auto it = announced.find(cpu); it != announced.end()) {
        incoming = it->second;
    }
    if (spe) {
        if (state_.spe != nullptr) {
            state_.spe->add_task_switch(static_cast<std::int64_t>(time), cpu, incoming);
        }
        return true;
    }
    output_.push(time, thread_context_switch_event_t<task_id_t>{incoming, cpu, preempt_flags(header.misc)});
    return true;
}

}
