/*
 * Parses the ftrace ring buffer pages of one CPU and passes their records on to a pass one or pass
 * two sink. The header formats are checked once, at construction, and reduced to a layout of
 * offsets and bit widths that page parsing relies on. Incoming frames may split pages anywhere, so
 * an incomplete page is carried over in a buffer until later frames complete it. Each page is then
 * walked event by event with a running time. Both passes share that walk: pass one keeps the
 * earliest and latest time per page, while pass two resolves each record's format and emits
 * events.
 */
#include "zqcformat/external/estate_ftrace_v2.hpp"

#include "core/assertion_failure.hpp"
#include "core/byte_order.hpp"
#include "core/codec_error.hpp"
#include "data-source/ftrace/tracepoint_value.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/warning_event.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external {

namespace {

constexpr std::uint64_t default_page_size = 4096;
// The low 20 bits of the commit word are the number of data bytes in use. The flag bits above them
// have to be masked off before the value can serve as a length.
constexpr std::uint64_t commit_used_mask = 0xFFFFF;
// When this bit is set, a 32-bit count of lost events follows directly after the committed data,
// and the page must have room for those 4 bytes too.
constexpr std::uint64_t commit_missed_stored = std::uint64_t{1} << 30;
constexpr std::uint64_t commit_missed_events = std::uint64_t{1} << 31;

std::uint32_t read_word(std::span<const std::byte> bytes, std::size_t offset) noexcept
{
    return read_u32(byte_order_t::little_endian, bytes, offset);
}

/// Rounded up to whole 32-bit words, in 64 bits so that no length read off a page wraps.
std::uint64_t word_aligned(std::uint64_t length) noexcept
{
    // A length of 5 gives 8 / 4 * 4 = 8, while 8 gives 11 / 4 * 4 = 8 and 0 stays 0.
    return (length + 3) / 4 * 4;
}

}

// Copies the fields out by value after checking everything the page walk takes for granted. A
// missing page or event header is reported as a codec error; a header with an unexpected shape
// fails a check instead.
ftrace_page_layout_t ftrace_page_layout(const state::external_channel_t& channel,
                                        const ds::ftrace::tracepoint_format_registry_t& formats)
{
    const ds::ftrace::tracepoint_field_t* header_field_timestamp = nullptr;
    const ds::ftrace::tracepoint_field_t* header_field_commit = nullptr;
    const ds::ftrace::tracepoint_field_t* header_field_data = nullptr;
    std::uint64_t page_size = default_page_size;
    if (formats.header_page()) {
        header_field_timestamp = ds::ftrace::find_field(*formats.header_page(), "timestamp");
        header_field_commit = ds::ftrace::find_field(*formats.header_page(), "commit");
        header_field_data = ds::ftrace::find_field(*formats.header_page(), "data");
        if (header_field_data != nullptr) {
            // The page ends where its data field ends: a data offset of 16 with a size of 4080
            // gives 4096. The default size is left standing only when there is no data field, and
            // then the function does not return a layout.
            page_size = std::uint64_t{header_field_data->offset}
                        + std::uint64_t{header_field_data->type.count} * header_field_data->type.size;
            CORVANE_CHECK(page_size > 0);
        }
    }
    if (!formats.header_event() || !formats.header_page()) {
        throw codec_exception_t(codec_error_t::no_tracepoint_header);
    }
    const auto& tracepoint_header_event = formats.header_event();
    CORVANE_CHECK(tracepoint_header_event->bits_array == 32);
    // The event header is one 32-bit word of type_len and time_delta: widths that do not share it
    // would shift by 32 or more, or by a negative count.
    CORVANE_CHECK(tracepoint_header_event->bits_type_len >= 1);
    CORVANE_CHECK(tracepoint_header_event->bits_time_delta >= 1);
    // With 5 bits of type_len, time_delta must have 27, so shifting the header right by 5 yields
    // the whole delta, and an extension word shifted left by 27 continues exactly where the delta
    // stops.
    CORVANE_CHECK(tracepoint_header_event->bits_time_delta == 32 - tracepoint_header_event->bits_type_len);
    CORVANE_CHECK(header_field_timestamp != nullptr);
    CORVANE_CHECK(header_field_timestamp->type.count == 1);
    CORVANE_CHECK(header_field_timestamp->type.size == 8);
    CORVANE_CHECK(header_field_timestamp->type.value_type == ds::ftrace::tracepoint_value_type_t::integer);
    CORVANE_CHECK(header_field_commit != nullptr);
    CORVANE_CHECK(header_field_commit->type.count == 1);
    CORVANE_CHECK(header_field_commit->type.size <= 8);
    CORVANE_CHECK(header_field_commit->type.value_type == ds::ftrace::tracepoint_value_type_t::integer);
    CORVANE_CHECK(header_field_data != nullptr);
    CORVANE_CHECK(header_field_data->type.count == 1);
    CORVANE_CHECK(header_field_data->type.size >= 1);
    CORVANE_CHECK(header_field_data->type.value_type == ds::ftrace::tracepoint_value_type_t::other);
    CORVANE_CHECK(channel.protocol_type == state::external_protocol_t::ftrace_v2);

    ftrace_page_layout_t layout;
    layout.timestamp = *header_field_timestamp;
    layout.commit = *header_field_commit;
    layout.data = *header_field_data;
    layout.page_size = page_size;
    layout.bits_type_len = static_cast<std::uint32_t>(tracepoint_header_event->bits_type_len);
    layout.bits_time_delta = static_cast<std::uint32_t>(tracepoint_header_event->bits_time_delta);
    layout.type_padding = tracepoint_header_event->type_padding;
    layout.type_time_extend = tracepoint_header_event->type_time_extend;
    layout.type_time_stamp = tracepoint_header_event->type_time_stamp;
    return layout;
}

// The layout is computed in the initializer list, so a channel with unusable formats fails here,
// before any of its bytes are consumed.
template <class Sink>
estate_ftrace_v2_t<Sink>::estate_ftrace_v2_t(const state::external_channel_t& channel,
                                             const ds::ftrace::tracepoint_format_registry_t& formats, Sink& sink,
                                             trace_channel_services_t* services)
    : sink_(sink), services_(services), formats_(formats), layout_(ftrace_page_layout(channel, formats)),
      cpu_(static_cast<std::uint32_t>(channel.protocol_index))
{
    // Pass two dereferences the services for every record of a known format. Pass one does not
    // touch them, so it may be built with a null pointer.
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        CORVANE_CHECK(services_ != nullptr);
    }
}

// With pages of 4096 bytes, a first frame of 6000 yields one page and leaves 1904 bytes in the
// buffer. A second frame of 2192 then completes the next page and leaves the buffer empty.
template <class Sink>
void estate_ftrace_v2_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    const std::span<const std::byte> frame(bytes, length);
    const std::uint64_t page_size = layout_.page_size;
    std::size_t offset = 0;
    if (!page_buffer_.empty()) {
        // Takes the bytes the page still lacks, or the whole frame if that is shorter. The buffer
        // holds less than one page between calls, so the subtraction cannot wrap.
        offset = static_cast<std::size_t>(std::min<std::uint64_t>(page_size - page_buffer_.size(), frame.size()));
        page_buffer_.insert(page_buffer_.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
        if (page_buffer_.size() < page_size) {
            return;
        }
        parse_page(page_buffer_);
        page_buffer_.clear();
        if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
            // The cut is a position within this frame, just past the end of the completed page,
            // and not an offset in the whole stream.
            sink_.add_cut(offset, std::nullopt);
        }
    }
    // The offset does not exceed the frame size, so the difference cannot wrap, and the loop ends
    // because the layout guarantees a page size above zero.
    while (frame.size() - offset >= page_size) {
        parse_page(frame.subspan(offset, static_cast<std::size_t>(page_size)));
        offset += static_cast<std::size_t>(page_size);
        if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
            sink_.add_cut(offset, std::nullopt);
        }
    }
    // What remains is shorter than a page. If the frame ended on a page boundary the buffer
    // becomes empty, and the next call starts directly with whole pages.
    page_buffer_.assign(frame.begin() + static_cast<std::ptrdiff_t>(offset), frame.end());
}

template <class Sink>
void estate_ftrace_v2_t<Sink>::parse_page(std::span<const std::byte> page)
{
    const auto timestamp = ds::ftrace::read_tracepoint_u64(layout_.timestamp, page);
    CORVANE_CHECK(timestamp.has_value());
    const auto commit_flags = ds::ftrace::read_tracepoint_u64(layout_.commit, page);
    CORVANE_CHECK(commit_flags.has_value());
    const ds::ftrace::tracepoint_field_t* header_field_data = &layout_.data;
    const std::uint64_t commit = *commit_flags & commit_used_mask;
    const std::uint64_t sizeof_missed = (*commit_flags & commit_missed_stored) != 0 ? 4 : 0;
    // The commit length can be as large as 1048575, far beyond a page of 4096. This bound is what
    // makes the data subspan below, and the later read of the lost event count, stay inside the
    // page.
    CORVANE_CHECK((commit + sizeof_missed + header_field_data->offset) <= page.size());

    const std::uint32_t type_len_mask = (std::uint32_t{1} << layout_.bits_type_len) - 1;
    std::span<const std::byte> data = page.subspan(header_field_data->offset, static_cast<std::size_t>(commit));
    std::uint64_t time = *timestamp;
    // Reset for each page, so that the bounds of the previous page do not leak into this one.
    page_timed_ = false;
    while (!data.empty()) {
        CORVANE_CHECK(data.size() >= 4);
        // With 5 bits of type_len, a header of 322 splits into type_len 2 (322 & 31) and
        // time_delta 10 (322 >> 5): an event 10 ticks after the previous one, with 8 bytes of
        // payload.
        const std::uint32_t header = read_word(data, 0);
        data = data.subspan(4);
        const std::int64_t type_len = header & type_len_mask;
        const std::uint32_t time_delta = header >> layout_.bits_type_len;
        if (type_len == layout_.type_padding) {
            if (time_delta == 0) {
                // The rest of the page is padding.
                break;
            }
            CORVANE_CHECK(data.size() >= 4);
            // The length word counts itself and has not been skipped yet, hence the minimum of 4.
            // A length of 0 would leave that word in place to be read as the next event header.
            const std::uint64_t aligned_length = word_aligned(read_word(data, 0));
            CORVANE_CHECK(aligned_length >= 4);
            data = data.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(aligned_length, data.size())));
            // A time_delta of 1 marks a discarded event, which takes no time.
            if (time_delta != 1) {
                time += time_delta;
            }
            continue;
        }
        if (type_len == layout_.type_time_extend || type_len == layout_.type_time_stamp) {
            CORVANE_CHECK(data.size() >= 4);
            // The extension holds the high bits of the time: with a 27-bit delta, delta 5 and
            // extension 2 make 2 * 134217728 + 5 = 268435461. A time extend adds this to the
            // running time, whereas a time stamp replaces the running time. Neither yields a
            // record.
            const std::uint64_t extension = std::uint64_t{read_word(data, 0)} << layout_.bits_time_delta;
            data = data.subspan(4);
            time = (type_len == layout_.type_time_extend ? time : 0) + time_delta + extension;
            continue;
        }
        time += time_delta;
        std::span<const std::byte> record;
        // A type_len of 0 means the length did not fit the header and sits in the next word, which
        // it includes. A length of 14 gives a record of 10 bytes, after which 12 are skipped to
        // stay word aligned. The skip is clamped because the rounding may pass the end of the
        // committed data.
        if (type_len == 0) {
            CORVANE_CHECK(data.size() >= 4);
            const std::uint32_t length = read_word(data, 0);
            CORVANE_CHECK(length >= 4);
            data = data.subspan(4);
            const std::uint64_t num_bytes = length - std::uint64_t{4};
            CORVANE_CHECK(data.size() >= num_bytes);
            record = data.first(static_cast<std::size_t>(num_bytes));
            data = data.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(word_aligned(num_bytes), data.size())));
        } else {
            // Here type_len is the payload size in words, so 3 means 12 bytes. The special types
            // were handled above and must be tested first, or they would be taken for lengths.
            const std::uint64_t length = static_cast<std::uint64_t>(type_len) * 4;
            CORVANE_CHECK(data.size() >= length);
            record = data.first(static_cast<std::size_t>(length));
            data = data.subspan(static_cast<std::size_t>(length));
        }
        if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
            note_page_time(time);
        } else {
            dispatch_ftrace_record({time, cpu_, record});
        }
    }

    // By now the running time is that of the last event walked, so the loss is reported at the end
    // of the page. Without a stored count the message says "some".
    if ((*commit_flags & commit_missed_events) != 0) {
        const std::string count =
            sizeof_missed != 0
                ? std::to_string(read_word(page, static_cast<std::size_t>(header_field_data->offset + commit)))
                : std::string("some");
        missed_events(time, "Missed " + count + " ftrace events on CPU " + std::to_string(cpu_));
    }
    if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
        // The bounds of a page are those of its times, so two reports of them give the same
        // message as one per record.
        if (page_timed_) {
            sink_.extend({state::clock_source_t::perf_clockid, page_earliest_});
            sink_.extend({state::clock_source_t::perf_clockid, page_latest_});
        }
    }
}

// Both ends need a comparison because a time stamp event can set the running time back, so records
// need not come in rising order.
template <class Sink>
void estate_ftrace_v2_t<Sink>::note_page_time(std::uint64_t timestamp) noexcept
{
    page_earliest_ = page_timed_ ? std::min(page_earliest_, timestamp) : timestamp;
    page_latest_ = page_timed_ ? std::max(page_latest_, timestamp) : timestamp;
    page_timed_ = true;
}

// Pass one counts the time of the warning into the page bounds, so they also cover the event that
// pass two pushes at that time.
template <class Sink>
void estate_ftrace_v2_t<Sink>::missed_events(std::uint64_t timestamp, [[maybe_unused]] std::string text)
{
    if constexpr (std::is_same_v<Sink, pass_one_sink_t>) {
        note_page_time(timestamp);
    } else {
        sink_.push(sink_.map({state::clock_source_t::perf_clockid, timestamp}),
                   pass_two::warning_event_t<void>{"Incomplete Capture", std::move(text),
                                                   static_cast<std::uint32_t>(analysis::warning_category_t::corruption),
                                                   static_cast<std::uint32_t>(analysis::warning_severity_t::high)});
    }
}

template <class Sink>
void estate_ftrace_v2_t<Sink>::dispatch_ftrace_record([[maybe_unused]] const ftrace_record_t& e)
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        const state::delta_timestamp_t t = sink_.map({state::clock_source_t::perf_clockid, e.timestamp});
        CORVANE_CHECK(e.payload.size() >= 2);
        const std::int64_t id = read_u16(byte_order_t::little_endian, e.payload, 0);
        // Runs of records with the same id skip the lookup. An unknown id is remembered as a null
        // format, so its further records are dropped without searching again.
        if (id != last_format_id_) {
            last_format_id_ = id;
            last_format_ = formats_.find_format(id);
            last_common_pid_ = last_format_ != nullptr ? last_format_->find_field("common_pid") : nullptr;
        }
        if (last_format_ == nullptr) {
            return;
        }
        std::optional<pass_two::task_id_t> task;
        // The task stays empty if the format has no common_pid field or the payload does not yield
        // a value for it. The record is still processed.
        if (last_common_pid_ != nullptr) {
            if (const auto tid = ds::ftrace::read_tracepoint_u32(*last_common_pid_, e.payload)) {
                task = pass_two::task_id_t{0, false, *tid};
            }
        }
        const std::optional<std::uint32_t> key = services_->process_tracepoint(t, e.cpu, task, *last_format_, e.payload);
        // A tracepoint counts as one occurrence under the key the services returned; without a key
        // no counter event is pushed here.
        if (key) {
            sink_.push(t, pass_two::counter_event_t<pass_two::task_id_t>{e.cpu, task, pass_two::capture_counter_key_t{*key}, 1});
        }
    }
}

// The member definitions live in this source file, so these two instantiations are what other
// translation units link against. A new sink type needs its own line.
template class estate_ftrace_v2_t<pass_one_sink_t>;
template class estate_ftrace_v2_t<pass_two_sink_t>;

}
