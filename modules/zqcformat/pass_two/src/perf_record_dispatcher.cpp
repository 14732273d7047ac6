/*
 * Walks blocks of perf records in order and turns them into pass-two events. A frame is split into
 * blocks, a block into records, and the record's type picks the handler. The handlers share
 * state_, which carries per-CPU clocks, instance numbers and throttle marks from one record to the
 * next, so records have to arrive in capture order. A handler takes its fields from a cursor,
 * calls finish to step past what is left, and returns whether the block may go on.
 */
#include "zqcformat/pass_two/perf_record_dispatcher.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perf/types.hpp"
#include "zqcformat/pass_one/perf_data_record.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_two/make_task_id.hpp"

namespace corvane::zqcformat::pass_two {

using ds::perf::perf_record_type_t;
using st = ds::perf::perf_sample_type_t;

perf_record_dispatcher_t::perf_record_dispatcher_t(const state::perf_state_tracker_t& perf,
                                                   const capture::detail::counter_entries_t& counters,
                                                   pass_two_enqueuer_t& enqueuer,
                                                   call_chain_buffers_t* spare_chains) noexcept
    : perf_(perf), counters_(counters), output_(enqueuer), spare_chains_(spare_chains)
{
}

// Stops at the end of the block or at the first record whose handler returns false; the rest of
// the block is then left unread. block_cpu stands in as the CPU for records that don't carry their
// own.
void perf_record_dispatcher_t::consume_block(std::span<const std::byte> bytes, std::uint32_t block_cpu)
{
    corvane::codec::byte_cursor_t cursor(bytes);
    perf_record_context_t context{0, bytes.size(), 0, block_cpu};
    while (!cursor.empty() && consume_record(cursor, context)) {
    }
}

void perf_record_dispatcher_t::consume_frame(corvane::codec::byte_cursor_t& frame)
{
    while (!frame.empty()) {
        const auto block = codec::read_perf_data_record(frame);
        consume_block({block.begin, block.end}, block.device_no);
    }
}

bool perf_record_dispatcher_t::consume_record(corvane::codec::byte_cursor_t& bytes, perf_record_context_t& context)
{
    const std::uint64_t start = bytes.offset();
    // Kept for finish, which uses it to check that the record ends within the block.
    context.record_offset_in_block = start - context.block_offset;
    const header_t header = ds::perf::read_perf_record_header(bytes);
    cursor_t cursor(bytes, header.words);
    const bool result = [&] {
        // This test comes first because daemon_kallsyms lies outside the kernel's type range and
        // would otherwise be dropped without stepping over its text.
        if (header.type > ds::perf::max_kernel_record_type) {
            if (header.type == static_cast<std::uint32_t>(perf_record_type_t::daemon_kallsyms) && header.words > 1) {
                // Pass one gave the text to the kernel symbol table.
                cursor.skip_bytes();
            }
            return skip(start, cursor, context);
        }
        // The perf header takes one 64-bit word, so a record of one word has no body to read. Type
        // 0 and kernel types past the last handled one are skipped here too, which keeps them from
        // reaching the failure after the switch.
        if (header.words <= 1 || header.type == 0 || header.type > ds::perf::last_handled_record_type) {
            return skip(start, cursor, context);
        }
        switch (static_cast<perf_record_type_t>(header.type)) {
            case perf_record_type_t::mmap: {
                const std::uint64_t tid_word = cursor.read_word();
                const std::uint64_t addr = cursor.read_word();
                const std::uint64_t len = cursor.read_word();
                const std::uint64_t pgoff = cursor.read_word();
                return on_mmap(start, header, cursor, context, tid_word, addr, len, pgoff);
            }
            case perf_record_type_t::mmap2: {
                const std::uint64_t tid_word = cursor.read_word();
                const std::uint64_t addr = cursor.read_word();
                const std::uint64_t len = cursor.read_word();
                const std::uint64_t pgoff = cursor.read_word();
                // maj/min, ino, ino_generation (or the build id in their place) and prot/flags.
                for (int i = 0; i < 4; ++i) {
                    // These words must be consumed so that on_mmap finds the cursor at the file
                    // name, as it does for a plain mmap record.
                    cursor.read_word();
                }
                return on_mmap(start, header, cursor, context, tid_word, addr, len, pgoff);
            }
            case perf_record_type_t::lost:
                return on_lost(start, cursor, context);
            case perf_record_type_t::comm:
                return on_comm(start, header, cursor, context);
            case perf_record_type_t::exit:
                return on_exit_or_fork(false, start, cursor, context);
            case perf_record_type_t::fork:
                return on_exit_or_fork(true, start, cursor, context);
            case perf_record_type_t::throttle:
                return on_throttle(false, start, cursor, context);
            case perf_record_type_t::unthrottle:
                return on_throttle(true, start, cursor, context);
            case perf_record_type_t::read:
                return on_read(start, cursor, context);
            case perf_record_type_t::sample:
                return on_sample(start, header, cursor, context);
            case perf_record_type_t::aux:
                return on_aux(start, cursor, context);
            case perf_record_type_t::itrace_start:
                return on_itrace_start(start, cursor, context);
            case perf_record_type_t::lost_samples:
                return on_lost_samples(start, cursor, context);
            case perf_record_type_t::switch_record:
                return on_switch(start, header, cursor, context);
            case perf_record_type_t::switch_cpu_wide:
                return on_switch_cpu_wide(start, header, cursor, context);
            case perf_record_type_t::daemon_kallsyms:
                break;
        }
        CORVANE_FAIL("unexpected perf record type");
    }();
    // Hands the position reached by the handler back to the caller, so that the next header is
    // read from behind this record.
    bytes = cursor.bytes();
    return result;
}

bool perf_record_dispatcher_t::skip(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context)
{
    finish(start, cursor, context);
    return true;
}

// Call it after the last field has been read: skip_rest passes over the unread remainder and gives
// the size of the whole record. A record at offset 96 with 40 bytes ends at 136 and fails the
// check in a block of 128.
void perf_record_dispatcher_t::finish(std::uint64_t start, cursor_t& cursor, const perf_record_context_t& context)
{
    const std::uint64_t record_size_in_bytes = cursor.skip_rest(start);
    const std::uint64_t record_offset_in_block = context.record_offset_in_block;
    const std::uint64_t block_length = context.block_length;
    CORVANE_CHECK((record_offset_in_block + record_size_in_bytes) <= block_length);
}

ds::perf::perf_sample_id_t perf_record_dispatcher_t::extract_sample_id(cursor_t& cursor) const
{
    const auto& attributes = perf_.attributes;
    return ds::perf::sample_id_extractor_t::extract(attributes.common_sample_type, attributes, cursor);
}

// Goes through the CPU's clock in state_ before mapping, so it is more than a lookup and must be
// called in record order.
state::delta_timestamp_t perf_record_dispatcher_t::trailer_time(const sample_id_t& id, std::uint32_t cpu)
{
    return map(state_.cpu_times.update_if_timed(cpu, id.time, id.attribute));
}

state::delta_timestamp_t perf_record_dispatcher_t::map(const state::timestamp_tuple_t& tuple) const
{
    return output_.mapper().map(tuple);
}

// The thread fields mean something only if the attribute samples tid, so without an attribute or
// that bit there is no task.
std::optional<task_id_t> perf_record_dispatcher_t::trailer_task(const sample_id_t& id)
{
    if (id.attribute == nullptr || !id.attribute->has_sample(st::tid)) {
        return std::nullopt;
    }
    return make_task_id(id.pid(), id.tid());
}

// Keeps the two marks that on_sample consults. A throttle puts the instance into throttled; an
// unthrottle moves it to unthrottled, where it stays until a group-read sample of that instance
// uses it up.
bool perf_record_dispatcher_t::on_throttle(bool unthrottle,
                                           std::uint64_t start,
                                           cursor_t& cursor,
                                           const perf_record_context_t& context)
{
    const std::uint64_t time = cursor.read_word();
    const std::uint64_t event_id = cursor.read_word();
    const std::uint64_t stream_id = cursor.read_word();
    const ds::perf::perf_event_attr_t* attribute = nullptr;
    std::uint32_t cpu = context.block_cpu;
    std::uint64_t tid_word = 0;
    // With a trailer, the attribute, CPU and thread come from it. Without one, the attribute is
    // looked up by the event id in the body and the CPU is that of the block.
    if (cursor.has_words()) {
        const auto id = extract_sample_id(cursor);
        attribute = id.attribute;
        cpu = ds::perf::record_cpu(id.attribute, id.cpu, context.block_cpu);
        tid_word = id.tid_word;
    }
    else {
        attribute = perf_.attributes.find_attribute_by_id(event_id);
    }
    finish(start, cursor, context);
    // The time is taken from the record's body, so the CPU's clock moves on even when no trailer
    // is present.
    state_.cpu_times.update(cpu, attribute, time);

    std::optional<task_id_t> task;
    if (attribute != nullptr && attribute->has_sample(st::tid)) {
        // The low half is the process id and the high half the thread id: 0x0000002B0000002A gives
        // process 42, thread 43.
        task = make_task_id(static_cast<std::int32_t>(tid_word & 0xFFFFFFFF), static_cast<std::int32_t>(tid_word >> 32));
    }
    // An id that names no attribute has no inherit flag: it counts machine-wide.
    const bool per_thread = attribute != nullptr && attribute->has_flag(ds::perf::perf_attrib_flags_t::inherit);
    // The arguments must match those on_sample uses for its instance, or the marks set here would
    // never be found.
    const std::uint64_t instance = state_.instance_ids.id_of(stream_id, task, per_thread);
    if (!unthrottle) {
        state_.throttled.insert(instance);
    }
    else if (state_.throttled.erase(instance) != 0) {
        state_.unthrottled.insert(instance);
    }
    return true;
}

}
