#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

/// Where the fields of a ring-buffer page header sit, and how wide the event headers' fields are.
/// The defaults are the kernel's: the header texts of kernel_header_event_text() and
/// kernel_header_page_text().
struct ring_buffer_page_format_t {
    std::uint32_t timestamp_offset = 0;
    std::uint32_t commit_offset = 8;
    /// 1 to 8 bytes.
    std::uint32_t commit_size = 8;
    std::uint32_t data_offset = 16;
    std::uint32_t data_size = 4080;
    /// type_len takes the low bits of an event header, time_delta the rest of its 32 bits.
    std::uint32_t bits_type_len = 5;

    std::uint32_t page_size() const noexcept { return data_offset + data_size; }
    /// The header page text that declares this layout, in the kernel's layout.
    std::string header_page_text() const;
    /// The header event text of these widths.
    std::string header_event_text() const;
};

/// Writes one page of a CPU's ring buffer: the page timestamp, the commit word (used bytes,
/// bit 30 with the missed-event count after the events, bit 31 when events were missed) and the
/// event headers, each followed by what its type carries. Events are appended in order; bytes()
/// lays the page out and fills it with zeros to its size.
class ring_buffer_page_writer_t {
public:
    static constexpr std::uint32_t type_padding = 29;
    static constexpr std::uint32_t type_time_extend = 30;
    static constexpr std::uint32_t type_time_stamp = 31;

    explicit ring_buffer_page_writer_t(std::uint64_t timestamp, ring_buffer_page_format_t format = {});

    /// A data record: type_len 1 to 28 for up to 112 bytes (zero-padded to whole words), a
    /// length word (type_len 0) for longer ones.
    ring_buffer_page_writer_t& record(std::uint32_t time_delta, const std::string& bytes);
    /// A data record of type_len 0 whatever its size: the length word is the size plus 4, and the
    /// bytes are zero-padded to whole words.
    ring_buffer_page_writer_t& long_record(std::uint32_t time_delta, const std::string& bytes);
    /// Padding: time_delta 0 ends the page's events (the header word alone); otherwise a length
    /// word follows, and the length rounded up to whole words (the length word included) is
    /// skipped.
    ring_buffer_page_writer_t& padding(std::uint32_t time_delta, std::uint32_t length = 0);
    /// A time extend: the time advances by time_delta + (extension << time_delta's width).
    ring_buffer_page_writer_t& time_extend(std::uint32_t time_delta, std::uint32_t extension);
    /// An absolute time stamp: the time becomes time_delta + (value << time_delta's width).
    ring_buffer_page_writer_t& time_stamp(std::uint32_t time_delta, std::uint32_t value);
    /// One event header of any type_len, and the bytes after it as they are.
    ring_buffer_page_writer_t& event(std::uint32_t type_len, std::uint32_t time_delta, const std::string& after = {});
    /// Bytes of the event area as they are.
    ring_buffer_page_writer_t& raw(const std::string& bytes);

    /// Bit 31: events were missed before this page.
    ring_buffer_page_writer_t& missed();
    /// Bit 30: the count of missed events follows the used bytes.
    ring_buffer_page_writer_t& missed_count(std::uint32_t count);
    /// The used bytes the commit word claims, instead of the events' size.
    ring_buffer_page_writer_t& used(std::uint32_t bytes);

    /// The event area so far.
    const std::string& events() const noexcept { return events_; }
    /// The whole page; throws std::length_error when the events and the count do not fit.
    std::string bytes() const;

private:
    std::uint32_t header(std::uint32_t type_len, std::uint32_t time_delta) const;

    ring_buffer_page_format_t format_;
    std::uint64_t timestamp_;
    std::string events_;
    std::optional<std::uint32_t> used_;
    bool missed_ = false;
    std::optional<std::uint32_t> missed_count_;
};

/// A "FTRACE 2" channel: its first line, then the pages one after the other.
std::string ftrace_v2_channel(const std::vector<std::string>& pages);

}
