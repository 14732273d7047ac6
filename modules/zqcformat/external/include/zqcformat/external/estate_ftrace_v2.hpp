#pragma once

#include "data-source/ftrace/tracepoint_format.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/external/trace_channel_services.hpp"
#include "zqcformat/pass_one/external_channel.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {

/// How the pages of a CPU's ring buffer are laid out, as the machine's ftrace header texts say.
struct ftrace_page_layout_t {
    ds::ftrace::tracepoint_field_t timestamp;
    ds::ftrace::tracepoint_field_t commit;
    ds::ftrace::tracepoint_field_t data;
    /// data's offset and size: the bytes of one page.
    std::uint64_t page_size = 0;
    /// Widths of an event header's type_len (its low bits) and time_delta (the rest of the word).
    std::uint32_t bits_type_len = 0;
    std::uint32_t bits_time_delta = 0;
    std::int64_t type_padding = 0;
    std::int64_t type_time_extend = 0;
    std::int64_t type_time_stamp = 0;
};

/// The page layout of the machine's header event and header page: codec error 28 when either is
/// missing; every header field the pages cannot be read by is an assertion naming the condition,
/// among them event-header widths that are not both at least 1 bit and 32 bits together.
ftrace_page_layout_t ftrace_page_layout(const state::external_channel_t& channel,
                                        const ds::ftrace::tracepoint_format_registry_t& formats);

/// One tracepoint record of a page: the raw time on the perf_clockid clock, the channel's CPU
/// and the record's bytes, which begin with the format id.
struct ftrace_record_t {
    std::uint64_t timestamp = 0;
    std::uint32_t cpu = 0;
    std::span<const std::byte> payload;
};

/// The handler of a "FTRACE 2" channel: one CPU's raw ring-buffer pages, whose tracepoint
/// records go to the machine's kernel tracepoint processing in pass two and widen the page's
/// bounds in pass one, which cuts after every page. Whole pages are read in place from the
/// frame; only a page that a frame boundary cuts is copied.
template <class Sink>
class estate_ftrace_v2_t final : public pass_two::external_protocol_processor_t {
public:
    /// The CPU is the channel's ordinal among the capture's "FTRACE 2" channels. The formats,
    /// the sink and (pass two only, required there) the services outlive the handler.
    estate_ftrace_v2_t(const state::external_channel_t& channel, const ds::ftrace::tracepoint_format_registry_t& formats,
                       Sink& sink, trace_channel_services_t* services = nullptr);

    void consume(const std::byte* bytes, std::size_t length) override;
    /// A partial page left at the end of the stream is dropped.
    void finish() override {}

    [[nodiscard]] std::uint32_t cpu() const noexcept { return cpu_; }
    [[nodiscard]] std::uint64_t page_size() const noexcept { return layout_.page_size; }

private:
    void parse_page(std::span<const std::byte> page);
    void dispatch_ftrace_record(const ftrace_record_t& e);
    void missed_events(std::uint64_t timestamp, std::string text);
    void note_page_time(std::uint64_t timestamp) noexcept;

    Sink& sink_;
    trace_channel_services_t* services_;
    const ds::ftrace::tracepoint_format_registry_t& formats_;
    ftrace_page_layout_t layout_;
    std::vector<std::byte> page_buffer_;
    std::uint32_t cpu_;

    /// Pass one: the times of the page being parsed, reported once the page is read.
    std::uint64_t page_earliest_ = 0;
    std::uint64_t page_latest_ = 0;
    bool page_timed_ = false;

    /// Pass two: the format of the last record's id, as records of one event come in runs.
    std::int64_t last_format_id_ = -1;
    const ds::ftrace::tracepoint_format_t* last_format_ = nullptr;
    const ds::ftrace::tracepoint_field_t* last_common_pid_ = nullptr;
};

extern template class estate_ftrace_v2_t<pass_one_sink_t>;
extern template class estate_ftrace_v2_t<pass_two_sink_t>;

}
