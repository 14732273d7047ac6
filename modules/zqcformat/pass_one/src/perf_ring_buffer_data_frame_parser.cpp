/*
 * Walks the perf ring buffer data of a frame and indexes its records by time and CPU, so that they
 * can be found again by address. A frame splits into blocks, a block into records, and each record
 * is read just far enough to find its time. The indexing paths pass that time through cpu_times_,
 * and then normally through the shared timestamp tracker, before the record's address enters the
 * frame index. Each record must be finished before the next header is read, since the block cursor
 * resumes where the record cursor stopped. The text, byte and sample buffers are members reused
 * from record to record.
 */
#include "zqcformat/pass_one/perf_ring_buffer_data_frame_parser.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perf/codec/read_record_decoder.hpp"
#include "data-source/perf/types.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/key_timestamp_map.hpp"
#include "zqcformat/pass_one/perf_data_record.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include <string_view>

namespace corvane::zqcformat::codec {
namespace {

using ds::perf::perf_record_type_t;
using st = ds::perf::perf_sample_type_t;

/// The daemon maps the kernel's text under this name; its record carries no usable time.
constexpr std::string_view kernel_text_mapping = "[kernel.kallsyms]_text";

/// The thread a task's pid/tid word names: 0 for a negative pid or tid, else the tid, or the pid
/// when the tid is 0.
std::int32_t thread_id_of(std::uint64_t tid_word)
{
    // The low half holds the pid and the high half the tid. 0x0000002A00000028 is pid 40 and tid
    // 42, giving 42; with a high half of 0 it gives 40; a low half of 0xFFFFFFFF reads as pid -1
    // and gives 0.
    const auto pid = static_cast<std::int32_t>(tid_word & 0xFFFFFFFF);
    const auto tid = static_cast<std::int32_t>(tid_word >> 32);
    if (pid < 0 || tid < 0) {
        return 0;
    }
    return tid != 0 ? tid : pid;
}

}

void perf_ring_buffer_data_frame_parser_t::consume_frame(const state::frame_address_t& frame_address,
                                                        corvane::codec::byte_cursor_t& frame)
{
    while (!frame.empty()) {
        const auto record = read_perf_data_record(frame);
        // Offsets inside a block start at 0, so the context carries the block's own offset in the
        // frame for index_record to add back, and its length for finish_record to check against.
        const perf_block_context_t block{frame_address, record.offset_in_frame,
                                         static_cast<std::uint64_t>(record.end - record.begin), record.device_no};
        consume_block(block, {record.begin, record.end});
    }
}

void perf_ring_buffer_data_frame_parser_t::consume_block(const perf_block_context_t& block,
                                                        std::span<const std::byte> bytes)
{
    corvane::codec::byte_cursor_t cursor(bytes);
    while (!cursor.empty()) {
        const std::uint64_t start = cursor.offset();
        const auto header = ds::perf::read_perf_record_header(cursor);
        cursor_t record(cursor, header.words);
        consume_record(block, start, header, record);
        // The record cursor carries the progress, so the outer cursor is taken from it. A branch
        // of consume_record that left out finish_record would make the next header be read from
        // the middle of a record.
        cursor = record.bytes();
    }
}

bool perf_ring_buffer_data_frame_parser_t::consume_record(const perf_block_context_t& block,
                                                         std::uint64_t start,
                                                         const ds::perf::perf_record_header_t& header,
                                                         cursor_t& cursor)
{
    // Types above the kernel's range come from the daemon. Only the symbol table is used, and only
    // if the record has words beyond the first; the others are stepped over without being indexed.
    if (header.type > ds::perf::max_kernel_record_type) {
        if (header.words >= 2 && header.type == static_cast<std::uint32_t>(perf_record_type_t::daemon_kallsyms)) {
            // The bytes are copied out before finish_record moves the cursor to the record's end.
            // The view given to the parser points into bytes_, which the next such record
            // overwrites.
            cursor.read_bytes(bytes_);
            finish_record(start, cursor, block);
            consumer_.trackers.kallsyms.parse(
                std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
            return true;
        }
        finish_record(start, cursor, block);
        return true;
    }
    // The cases below read on behind the header, so a record of at most one word is stepped over
    // here, as are type 0 and types beyond the last handled one.
    if (header.type == 0 || header.type > ds::perf::last_handled_record_type || header.words <= 1) {
        finish_record(start, cursor, block);
        return true;
    }
    switch (static_cast<perf_record_type_t>(header.type)) {
        // The sample id trailer has no offset of its own: it starts where the fixed words and the
        // padded string end. Each word must therefore be read even if its value is dropped, or the
        // trailer would be decoded from the wrong place.
        case perf_record_type_t::mmap: {
            cursor.read_word();  // pid/tid
            cursor.read_word();  // addr
            cursor.read_word();  // len
            cursor.read_word();  // pgoff
            cursor.read_string(text_);
            const bool kernel_text = text_ == kernel_text_mapping;
            return on_mmap(start, cursor, block, extract_sample_id(cursor), kernel_text);
        }
        case perf_record_type_t::mmap2: {
            for (int i = 0; i < 8; ++i) {  // pid/tid, addr, len, pgoff, maj/min, ino, ino_generation, prot/flags
                cursor.read_word();
            }
            cursor.read_string(text_);
            const bool kernel_text = text_ == kernel_text_mapping;
            return on_mmap(start, cursor, block, extract_sample_id(cursor), kernel_text);
        }
        case perf_record_type_t::lost: {
            cursor.read_word();  // id
            cursor.read_word();  // lost
            // The trailer is optional here. A null pointer tells on_lost that the record has
            // neither a time nor a CPU of its own.
            if (!cursor.has_words()) {
                return on_lost(start, cursor, block, nullptr);
            }
            const auto id = extract_sample_id(cursor);
            return on_lost(start, cursor, block, &id);
        }
        case perf_record_type_t::comm: {
            const std::uint64_t tid_word = cursor.read_word();
            cursor.read_string(text_);
            return on_comm(start, cursor, block, tid_word, extract_sample_id(cursor));
        }
        case perf_record_type_t::exit:
        // Both types share one layout with the time in the body, so that time is passed along
        // beside the trailer.
        case perf_record_type_t::fork: {
            cursor.read_word();  // pid/ppid
            cursor.read_word();  // tid/ptid
            const std::uint64_t time = cursor.read_word();
            return on_exit(start, cursor, block, time, extract_sample_id(cursor));
        }
        case perf_record_type_t::throttle:
        case perf_record_type_t::unthrottle: {
            const std::uint64_t time = cursor.read_word();
            const std::uint64_t event_id = cursor.read_word();
            // Has to be consumed although unused, because on_throttle checks for words left over
            // to decide whether a trailer follows.
            cursor.read_word();  // stream_id
            return on_throttle(start, cursor, block, time, event_id);
        }
        case perf_record_type_t::read:
            return on_read(start, cursor, block);
        case perf_record_type_t::sample:
            return on_sample(start, cursor, block);
        case perf_record_type_t::aux: {
            const std::uint64_t aux_offset = cursor.read_word();
            const std::uint64_t aux_size = cursor.read_word();
            const std::uint64_t flags = cursor.read_word();
            return on_aux(start, cursor, block, aux_offset, aux_size, flags);
        }
        case perf_record_type_t::itrace_start:
        // Both have exactly one word ahead of the trailer, so they can share a case whatever that
        // word means for each.
        case perf_record_type_t::switch_cpu_wide:
            cursor.read_word();  // pid/tid, next_prev pid/tid
            return on_trailer_timed(start, cursor, block);
        case perf_record_type_t::lost_samples:
            cursor.read_word();  // lost
            return on_trailer_timed(start, cursor, block);
        case perf_record_type_t::switch_record:
            return on_trailer_timed(start, cursor, block);
        case perf_record_type_t::daemon_kallsyms:
            break;
    }
    CORVANE_FAIL("unexpected perf record type");
}

ds::perf::perf_sample_id_t perf_ring_buffer_data_frame_parser_t::extract_sample_id(cursor_t& cursor) const
{
    // The trailer is decoded with the sample type common to the attributes, because the event it
    // belongs to is not known until it has been read. The result's attribute can be null, which
    // callers that dereference it must check.
    const auto& attributes = consumer_.perf_state.attributes;
    return ds::perf::sample_id_extractor_t::extract(attributes.common_sample_type, attributes, cursor);
}

std::uint64_t perf_ring_buffer_data_frame_parser_t::finish_record(std::uint64_t start,
                                                                 cursor_t& cursor,
                                                                 const perf_block_context_t& block)
{
    const std::uint64_t record_size_in_bytes = cursor.skip_rest(start);
    const std::uint64_t record_offset_in_block = start;
    // Keeps a record from reaching past its block. In a block of 64 bytes, a record at 40 may be
    // 24 bytes long, as 40 + 24 is 64; one of 32 bytes would end at 72 and fail.
    CORVANE_CHECK((record_offset_in_block + record_size_in_bytes) <= block.block_length);
    return record_size_in_bytes;
}

state::timestamp_tuple_t perf_ring_buffer_data_frame_parser_t::index_record(const perf_block_context_t& block,
                                                                            std::uint64_t start,
                                                                            std::uint64_t size,
                                                                            const state::timestamp_tuple_t& tuple,
                                                                            std::uint32_t cpu)
{
    auto& timestamps = consumer_.trackers.timestamps;
    // The tuple is observed first and the index stores the result, which is also returned so that
    // on_aux can file its entry under the same time. The address is relative to the frame: a block
    // at 12 and a record at 40 give 52.
    const auto observed = timestamps.observe(tuple);
    timestamps.frame_index().add_records(block.frame_address, {block.block_offset_in_frame + start, size},
                                         timestamps.vm_uid(), observed, cpu);
    return observed;
}

state::timestamp_tuple_t perf_ring_buffer_data_frame_parser_t::index_by_trailer(std::uint64_t start,
                                                                                cursor_t& cursor,
                                                                                const perf_block_context_t& block,
                                                                                const sample_id_t& id)
{
    // The caller must have read the trailer already, since this moves the cursor to the record's
    // end. The size it returns is needed for the index entry.
    const std::uint64_t size = finish_record(start, cursor, block);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, block.block_cpu);
    const auto tuple = cpu_times_.update_if_timed(cpu, id.time, id.attribute);
    return index_record(block, start, size, tuple, cpu);
}

bool perf_ring_buffer_data_frame_parser_t::on_mmap(std::uint64_t start,
                                                  cursor_t& cursor,
                                                  const perf_block_context_t& block,
                                                  const sample_id_t& id,
                                                  bool kernel_text)
{
    if (!kernel_text) {
        index_by_trailer(start, cursor, block, id);
        return true;
    }
    // The kernel text mapping is written at the capture's start whatever its time says: replay
    // it first and keep its time out of the clock ranges.
    const std::uint64_t size = finish_record(start, cursor, block);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, block.block_cpu);
    // The CPU's clock still sees this record, but the returned tuple is dropped. The index is
    // given an unset tuple directly, because going through index_record would have the tracker
    // observe the time.
    cpu_times_.update_if_timed(cpu, id.time, id.attribute);
    auto& timestamps = consumer_.trackers.timestamps;
    timestamps.frame_index().add_records(block.frame_address, {block.block_offset_in_frame + start, size},
                                         timestamps.vm_uid(), state::timestamp_tuple_t{}, cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_lost(std::uint64_t start,
                                                  cursor_t& cursor,
                                                  const perf_block_context_t& block,
                                                  const sample_id_t* id)
{
    if (id != nullptr) {
        index_by_trailer(start, cursor, block, *id);
        return true;
    }
    // Without a trailer the record takes its ring buffer's last time.
    const std::uint64_t size = finish_record(start, cursor, block);
    // With no trailer to name a CPU, the block's CPU is used for both the clock lookup and the
    // index entry. The null attribute and time 0 mark the record as untimed.
    const auto tuple = cpu_times_.update_if_timed(block.block_cpu, 0, nullptr);
    index_record(block, start, size, tuple, block.block_cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_comm(std::uint64_t start,
                                                  cursor_t& cursor,
                                                  const perf_block_context_t& block,
                                                  std::uint64_t tid_word,
                                                  const sample_id_t& id)
{
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, block.block_cpu);
    const auto tuple = cpu_times_.update_if_timed(cpu, id.time, id.attribute);
    const std::uint64_t size = finish_record(start, cursor, block);
    const auto* attribute = id.attribute;
    // The sync tracker gets the name only if the trailer really has a time and the event did not
    // select its own clock, since times from a chosen clock are not comparable with perf's default
    // one. text_ still holds this record's name here.
    if (attribute != nullptr && attribute->has_sample(st::time) && !attribute->uses_clockid()) {
        consumer_.trackers.timestamps.modern_sync_tracker().observe_comm(thread_id_of(tid_word), text_, id.time);
    }
    index_record(block, start, size, tuple, cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_exit(std::uint64_t start,
                                                  cursor_t& cursor,
                                                  const perf_block_context_t& block,
                                                  std::uint64_t time,
                                                  const sample_id_t& id)
{
    const std::uint64_t size = finish_record(start, cursor, block);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, block.block_cpu);
    // The time comes from the record's body, so it is there whatever the sample type selects. That
    // is why this calls update and not update_if_timed; the trailer supplies just the attribute
    // and CPU.
    const auto tuple = cpu_times_.update(cpu, id.attribute, time);
    index_record(block, start, size, tuple, cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_throttle(std::uint64_t start,
                                                      cursor_t& cursor,
                                                      const perf_block_context_t& block,
                                                      std::uint64_t time,
                                                      std::uint64_t event_id)
{
    const ds::perf::perf_event_attr_t* attribute = nullptr;
    std::uint32_t cpu = block.block_cpu;
    // With a trailer, the attribute and CPU come from it. Without one, the event id in the body
    // finds the attribute and the block's CPU stands. The trailer has to be read before
    // finish_record skips what is left.
    if (cursor.has_words()) {
        const auto id = extract_sample_id(cursor);
        attribute = id.attribute;
        cpu = ds::perf::record_cpu(id.attribute, id.cpu, block.block_cpu);
    }
    else {
        attribute = consumer_.perf_state.attributes.find_attribute_by_id(event_id);
    }
    const std::uint64_t size = finish_record(start, cursor, block);
    const auto tuple = cpu_times_.update(cpu, attribute, time);
    index_record(block, start, size, tuple, cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_read(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block)
{
    const auto& attributes = consumer_.perf_state.attributes;
    const auto id = ds::perf::decode_read_record(attributes.common_sample_type, attributes, cursor);
    // Finished before the result is tested, so that a record that could not be decoded is still
    // stepped over. Such a record gets no index entry and leaves the CPU's clock unchanged.
    const std::uint64_t size = finish_record(start, cursor, block);
    if (!id) {
        return true;
    }
    const std::uint32_t cpu = ds::perf::record_cpu(id->attribute, id->cpu, block.block_cpu);
    index_record(block, start, size, cpu_times_.update_if_timed(cpu, id->time, id->attribute), cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_sample(std::uint64_t start, cursor_t& cursor, const perf_block_context_t& block)
{
    const auto& attributes = consumer_.perf_state.attributes;
    // Decoding goes only as deep as timing needs, and finish_record then skips whatever part of
    // the sample was not read. The fields land in the reused sample_, so they are valid until the
    // next sample.
    ds::perf::ring_buffer_parser_t::decode_sample(attributes.common_sample_type, attributes, cursor,
                                                  ds::perf::perf_sample_depth_t::timing, sample_);
    const std::uint64_t size = finish_record(start, cursor, block);
    const std::uint32_t cpu = ds::perf::record_cpu(sample_.attribute, sample_.cpu, block.block_cpu);
    index_record(block, start, size, cpu_times_.update_if_timed(cpu, sample_.time, sample_.attribute), cpu);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_aux(std::uint64_t start,
                                                 cursor_t& cursor,
                                                 const perf_block_context_t& block,
                                                 std::uint64_t aux_offset,
                                                 std::uint64_t aux_size,
                                                 std::uint64_t flags)
{
    const auto id = extract_sample_id(cursor);
    // The record is indexed twice: by its address like others, then in the aux index with the
    // buffer range it announces. Both entries use the same observed time. The CPU is worked out
    // again from the same inputs because index_by_trailer returns only the time.
    const auto observed = index_by_trailer(start, cursor, block, id);
    const std::uint32_t cpu = ds::perf::record_cpu(id.attribute, id.cpu, block.block_cpu);
    auto& timestamps = consumer_.trackers.timestamps;
    timestamps.frame_index().aux.add_aux_record(timestamps.vm_uid(), cpu, observed, aux_offset, aux_size, flags);
    return true;
}

bool perf_ring_buffer_data_frame_parser_t::on_trailer_timed(std::uint64_t start,
                                                           cursor_t& cursor,
                                                           const perf_block_context_t& block)
{
    // The words ahead of the trailer must have been read by the caller, as the trailer is decoded
    // from the current position.
    index_by_trailer(start, cursor, block, extract_sample_id(cursor));
    return true;
}

}
