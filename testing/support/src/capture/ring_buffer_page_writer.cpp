/*
 * Builds ftrace ring buffer pages, together with the header texts that describe their layout. Both
 * draw on one ring_buffer_page_format_t, so texts and pages agree on offsets and widths. The event
 * methods append to events_ through event, which packs the header word, and bytes then lays
 * timestamp, commit word and events onto a zeroed page. bytes changes no state, so a writer can be
 * extended and rendered again. ftrace_v2_channel joins finished pages into one channel stream.
 */
#include "test_support/capture/ring_buffer_page_writer.hpp"

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/external_frame_builder.hpp"

#include <stdexcept>

namespace corvane::test {

namespace {

// The longest payload that type_len can express, 28 words or 112 bytes; the values above 28 mark
// padding, time extend and time stamp.
constexpr std::uint32_t longest_short_record = 28 * 4;

std::string word(std::uint32_t value)
{
    return byte_writer_t().u32_le(value).data();
}

/// The bytes followed by zeros up to a whole number of words.
std::string word_padded(const std::string& bytes)
{
    // Five bytes get three zeros; eight get none, as the outer modulo turns 4 into 0.
    return bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

}

std::string ring_buffer_page_format_t::header_page_text() const
{
    const auto field = [](const std::string& declaration, std::uint32_t offset, std::uint32_t size, int is_signed) {
        return "\tfield: " + declaration + ";\toffset:" + std::to_string(offset) + ";\tsize:" + std::to_string(size)
               + ";\tsigned:" + std::to_string(is_signed) + ";\n";
    };
    return field("u64 timestamp", timestamp_offset, 8, 0) + field("local_t commit", commit_offset, commit_size, 1)
           + field("int overwrite", commit_offset, 1, 1) + field("char data", data_offset, data_size, 0);
}

std::string ring_buffer_page_format_t::header_event_text() const
{
    return "# compressed entry header\n"
           "\ttype_len    :    "
           + std::to_string(bits_type_len) + " bits\n\ttime_delta  :   " + std::to_string(32 - bits_type_len)
           + " bits\n"
             "\tarray       :   32 bits\n"
             "\n"
             "\tpadding     : type == 29\n"
             "\ttime_extend : type == 30\n"
             "\ttime_stamp : type == 31\n"
             "\tdata max type_len  == 28\n";
}

ring_buffer_page_writer_t::ring_buffer_page_writer_t(std::uint64_t timestamp, ring_buffer_page_format_t format)
    : format_(format), timestamp_(timestamp)
{
    // A type_len width of 1 to 31 bits keeps the shifts in header below 32. commit_size stops at 8
    // because bytes cuts the commit word out of a 64-bit value.
    if (format_.bits_type_len == 0 || format_.bits_type_len >= 32 || format_.commit_size == 0 || format_.commit_size > 8) {
        throw std::invalid_argument("ring buffer page: no event header or commit word of these widths");
    }
}

std::uint32_t ring_buffer_page_writer_t::header(std::uint32_t type_len, std::uint32_t time_delta) const
{
    const std::uint32_t bits_time_delta = 32 - format_.bits_type_len;
    if (type_len >> format_.bits_type_len != 0 || (bits_time_delta < 32 && time_delta >> bits_time_delta != 0)) {
        throw std::invalid_argument("ring buffer page: type_len or time_delta wider than its field");
    }
    // type_len takes the low bits. With a width of 5, type_len 2 and time_delta 10 give 2 + 10 *
    // 32 = 322.
    return type_len | time_delta << format_.bits_type_len;
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::event(std::uint32_t type_len, std::uint32_t time_delta,
                                                            const std::string& after)
{
    events_ += word(header(type_len, time_delta)) + after;
    return *this;
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::record(std::uint32_t time_delta, const std::string& bytes)
{
    // An empty payload cannot be short, since type_len 0 announces a length word. Five bytes are
    // padded to eight and get type_len 2; 113 bytes go to long_record.
    if (bytes.empty() || bytes.size() > longest_short_record) {
        return long_record(time_delta, bytes);
    }
    const std::string padded = word_padded(bytes);
    return event(static_cast<std::uint32_t>(padded.size() / 4), time_delta, padded);
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::long_record(std::uint32_t time_delta, const std::string& bytes)
{
    // The length word counts itself but not the padding: 10 bytes give a length of 14, followed by
    // 12 bytes.
    return event(0, time_delta, word(static_cast<std::uint32_t>(bytes.size() + 4)) + word_padded(bytes));
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::padding(std::uint32_t time_delta, std::uint32_t length)
{
    // With a zero delta only the header word is written and length is ignored.
    if (time_delta == 0) {
        return event(type_padding, 0);
    }
    // length includes its own word: 10 rounds up to 12, which leaves 8 zeros to write. The 64-bit
    // sum keeps the rounding from wrapping for lengths near the 32-bit limit.
    const std::uint64_t skipped = (std::uint64_t{length} + 3) / 4 * 4;
    return event(type_padding, time_delta, word(length) + std::string(skipped > 4 ? skipped - 4 : 0, '\0'));
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::time_extend(std::uint32_t time_delta, std::uint32_t extension)
{
    return event(type_time_extend, time_delta, word(extension));
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::time_stamp(std::uint32_t time_delta, std::uint32_t value)
{
    return event(type_time_stamp, time_delta, word(value));
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::raw(const std::string& bytes)
{
    events_ += bytes;
    return *this;
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::missed()
{
    missed_ = true;
    return *this;
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::missed_count(std::uint32_t count)
{
    missed_count_ = count;
    return *this;
}

ring_buffer_page_writer_t& ring_buffer_page_writer_t::used(std::uint32_t bytes)
{
    used_ = bytes;
    return *this;
}

std::string ring_buffer_page_writer_t::bytes() const
{
    const std::string count = missed_count_ ? word(*missed_count_) : std::string();
    if (events_.size() + count.size() > format_.data_size) {
        throw std::length_error("ring buffer page: the events do not fit into the page");
    }
    // used changes the length claimed here, while the events are still written in full. Forty
    // bytes of events with missed_ set give 0x80000028.
    std::uint64_t commit = used_.value_or(static_cast<std::uint32_t>(events_.size()));
    if (missed_) {
        commit |= std::uint64_t{1} << 31;
    }
    if (missed_count_) {
        commit |= std::uint64_t{1} << 30;
    }
    std::string page(format_.page_size(), '\0');
    const auto put = [&page](std::uint32_t offset, const std::string& bytes) { page.replace(offset, bytes.size(), bytes); };
    put(format_.timestamp_offset, byte_writer_t().u64_le(timestamp_).data());
    // Little-endian order means the cut keeps the low bytes; a commit_size below 4 therefore loses
    // flag bits 30 and 31.
    put(format_.commit_offset, byte_writer_t().u64_le(commit).data().substr(0, format_.commit_size));
    put(format_.data_offset, events_);
    // The count follows the used bytes, which the commit word may claim to be others.
    if (!count.empty() && format_.data_offset + used_.value_or(static_cast<std::uint32_t>(events_.size())) + 4 <= page.size()) {
        // Comes after the events, so a used value below their size puts the count on top of them:
        // with 8 it takes data bytes 8 to 11.
        put(format_.data_offset + used_.value_or(static_cast<std::uint32_t>(events_.size())), count);
    }
    return page;
}

std::string ftrace_v2_channel(const std::vector<std::string>& pages)
{
    std::string bytes;
    for (const std::string& page : pages) {
        bytes += page;
    }
    return channel_stream("FTRACE 2", bytes);
}

}
