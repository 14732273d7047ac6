/*
 * Writes binary ring-buffer pages in memory, feeds them to estate_ftrace_v2_t in both passes and
 * compares the recorded cuts, events, warnings and exception texts with literals. The page layout
 * comes from the header_event and header_page texts and the record formats from a registry, so the
 * tests vary those texts as well as the pages. Pass one yields a cut per whole page with the
 * bounds of its times. Pass two hands registered records to trace services, either a recording
 * class defined here or those of with_trace_services. The factories refer to the registry, which
 * has to outlive them.
 */
#include "zqcformat/external/estate_ftrace_v2.hpp"

#include "core/codec_error.hpp"
#include "zqcformat/events/counter_events.hpp"

#include "test_support/assertion_text.hpp"
#include "test_support/capture/ring_buffer_page_writer.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "test_support/trace/trace_services_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test::ring_buffer_page_format_t;
using test::ring_buffer_page_writer_t;
using test_support::channels::check_parity;
using test_support::channels::feed;
using test_support::channels::stream_bytes;
using type_t = ds::ftrace::linux_tracepoint_fmt_event_t::type_t;

// The ids are written into the format texts and, through the builders, into the records, which is
// how a record finds its format.
constexpr std::int64_t idle_id = 568;
constexpr std::int64_t switch_id = 316;
/// Common fields only: an 8-byte record.
constexpr std::int64_t tiny_id = 700;
// Given to a record but not to the registry, to show what happens when the lookup fails.
constexpr std::int64_t unregistered_id = 999;
/// The capture counter that counts sched_switch records.
constexpr std::uint32_t switch_counter = 60;

const test::tracepoint_format_builder_t& idle_format()
{
    // Built on first use and returned by reference, so that the registry text and the record
    // builders share one description. The format functions below work the same way.
    static const auto format = test::cpu_idle_format(idle_id);
    return format;
}

const test::tracepoint_format_builder_t& switch_format()
{
    static const auto format = test::sched_switch_format(switch_id);
    return format;
}

const test::tracepoint_format_builder_t& frequency_format()
{
    static const auto format = test::cpu_frequency_format(565);
    return format;
}

const test::tracepoint_format_builder_t& marker_format()
{
    static const auto format = test::print_format(566);
    return format;
}

const test::tracepoint_format_builder_t& tiny_format()
{
    // No field is added, so a record is the common fields alone. Its 8 bytes are two 4-byte words,
    // which is why a case below can write one with type_len 2.
    static const test::tracepoint_format_builder_t format("tiny", tiny_id);
    return format;
}

/// The machine's formats: the header texts, then cpu_idle, sched_switch, cpu_frequency, print and
/// tiny.
ds::ftrace::tracepoint_format_registry_t registry(const std::optional<std::string>& header_event,
                                                  const std::optional<std::string>& header_page)
{
    // Either header text may be left out, which gives a registry the channel refuses to be built
    // from. The record formats are added in any case.
    ds::ftrace::tracepoint_format_registry_t formats;
    if (header_event) {
        formats.add({type_t::header_event, *header_event});
    }
    if (header_page) {
        formats.add({type_t::header_page, *header_page});
    }
    for (const auto* format : {&idle_format(), &switch_format(), &frequency_format(), &marker_format(), &tiny_format()}) {
        formats.add({type_t::format, format->text()});
    }
    return formats;
}

const ds::ftrace::tracepoint_format_registry_t& kernel_registry()
{
    // Static because the handler factories capture the registry by reference and may run after the
    // caller's statement has ended.
    static const auto formats = registry(test::kernel_header_event_text(), test::kernel_header_page_text());
    return formats;
}

state::external_channel_t channel_of(std::uint64_t ordinal)
{
    // The ordinal doubles as the CPU: a handler on channel_of(5) reports cpu() 5, and missed-event
    // warnings name that number.
    return {state::external_protocol_t::ftrace_v2, 0, ordinal, 3 + static_cast<std::int32_t>(ordinal), 1, false};
}

/// A cpu_idle record (16 bytes) of the idle task.
std::string idle(std::uint32_t state, std::uint32_t cpu = 1)
{
    // The cpu argument fills the record's own cpu_id field. The core that the record services see
    // is the channel's, so a record on channel 3 shows core=3 whatever its fields say.
    return test::tracepoint_record_builder_t(idle_format(), 0).set("state", state).set("cpu_id", cpu).bytes();
}

/// A sched_switch record (64 bytes) written by the thread.
std::string switched(std::int32_t tid)
{
    // The thread id goes in twice: among the common fields, from where it comes back as the
    // event's task, and as prev_pid.
    return test::tracepoint_record_builder_t(switch_format(), tid).set("prev_pid", static_cast<std::uint64_t>(tid)).bytes();
}

std::string tiny(std::int32_t tid)
{
    return test::tracepoint_record_builder_t(tiny_format(), tid).bytes();
}

/// Stands in for the machine's tracepoint processing: each record becomes one counter event at
/// its time, on its CPU and task, keyed by its format id with the record's size as the value, so
/// that a recording shows which bytes every record got. sched_switch records are counted by the
/// capture counter 60, as a configured counting counter is.
class record_services_t final : public trace_channel_services_t {
public:
    explicit record_services_t(pass_two_sink_t& sink) noexcept : sink_(sink) {}

    std::optional<std::uint32_t> process_tracepoint(state::delta_timestamp_t t, std::uint32_t cpu,
                                                    const std::optional<pass_two::task_id_t>& task,
                                                    const ds::ftrace::tracepoint_format_t& format,
                                                    std::span<const std::byte> record) override
    {
        // The push happens before the handler can act on the returned key, so a record's own line
        // stands before its capture:60 line. The value is the payload's length without event
        // header, length word or alignment: 9 for a length word of 13.
        sink_.push(t, pass_two::counter_event_t<pass_two::task_id_t>{
                          cpu, task, pass_two::tracepoint_counter_key_t{static_cast<std::uint32_t>(format.id)},
                          record.size()});
        // A returned key makes the handler itself add a counter event of value 1, seen as
        // capture:60; nullopt adds nothing.
        return format.name == "sched_switch" ? std::optional<std::uint32_t>(switch_counter) : std::nullopt;
    }

    // The binary channel hands over records only.
    void emit_idle(state::delta_timestamp_t, std::uint32_t, std::uint32_t) override { unexpected(); }
    void process_marker(state::delta_timestamp_t, std::uint32_t, bool, std::uint32_t, std::string_view) override
    {
        unexpected();
    }
    const capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies() const override { unexpected(); }
    const capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters() const override { unexpected(); }
    void insert_counter_definition(std::uint32_t, std::uint8_t, base_counter_t) override { unexpected(); }

private:
    // The [[noreturn]] lets the members that must return a reference end in this call without
    // having one to return.
    [[noreturn]] static void unexpected() { throw std::logic_error("not a service of the binary ftrace channel"); }

    pass_two_sink_t& sink_;
};

/// The pass-two handler over the record services.
class pass_two_channel_t final : public pass_two::external_protocol_processor_t {
public:
    pass_two_channel_t(const state::external_channel_t& channel, const ds::ftrace::tracepoint_format_registry_t& formats,
                       pass_two_sink_t& sink)
        : services_(sink), handler_(channel, formats, sink, &services_)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override { handler_.consume(bytes, length); }
    void finish() override { handler_.finish(); }

private:
    // Declared before handler_, so it is built first and destroyed last. The handler gets a
    // pointer to it in the constructor; with the two members swapped, that pointer would name an
    // object not yet built.
    record_services_t services_;
    estate_ftrace_v2_t<pass_two_sink_t> handler_;
};

test_support::channels::channel_handlers_t handlers(std::uint64_t ordinal,
                                                    const ds::ftrace::tracepoint_format_registry_t& formats)
{
    // The ordinal is copied into the factories, but formats is captured by reference, so a local
    // registry has to stay alive as long as the returned handlers are used.
    test_support::channels::channel_handlers_t h;
    h.pass_one = [ordinal, &formats](pass_one_sink_t& sink) {
        return std::unique_ptr<pass_two::external_protocol_processor_t>(
            std::make_unique<estate_ftrace_v2_t<pass_one_sink_t>>(channel_of(ordinal), formats, sink));
    };
    h.pass_two = [ordinal, &formats](pass_two_sink_t& sink) {
        return std::unique_ptr<pass_two::external_protocol_processor_t>(
            std::make_unique<pass_two_channel_t>(channel_of(ordinal), formats, sink));
    };
    return h;
}

std::string pages(std::initializer_list<ring_buffer_page_writer_t> writers)
{
    // Pages are joined without a gap, since bytes() gives a full page however little of it is
    // used. In the kernel's layout the second page starts at offset 4096.
    std::string bytes;
    for (const auto& w : writers) {
        bytes += w.bytes();
    }
    return bytes;
}

ring_buffer_page_writer_t page(std::uint64_t timestamp)
{
    return ring_buffer_page_writer_t(timestamp);
}

/// The line of a record that record_services_t pushes.
std::string record_line(std::int64_t t, std::uint32_t cpu, const std::string& task, std::int64_t id, std::size_t size)
{
    // The key after "tracepoint:" is the format id and the value is the record's size, not one of
    // its fields.
    return "counter " + std::to_string(t) + " core=" + std::to_string(cpu) + " task=" + task + " counter=tracepoint:"
           + std::to_string(id) + " value=" + std::to_string(size);
}

std::string cut(std::uint64_t at, const std::string& bounds)
{
    // The offset is the end of a page. The untimed flag stays 0 even for a page with a
    // missed-events warning, because that warning carries a time.
    return "cut at=" + std::to_string(at) + " time=- bounds=" + bounds + " untimed_output=0";
}

std::string thrown(const std::string& text)
{
    // An exception is recorded as an entry of its own, so a page that fails at its first event
    // expects this text and nothing else.
    return "throw \"" + text + "\"";
}

struct page_case_t {
    std::string name;
    // A length word counts its own 4 bytes: 13 stands for 9 payload bytes, and the next event
    // starts 12 bytes after the length word. At the end of the used bytes the alignment may be
    // missing: with 12 + 4 + 4 + 10 used, 10 of those 12 bytes are there, which is enough for the
    // 9.
    std::string stream;
    // The bounds span the page's times, including that of a dropped record and of a time extend
    // with no record behind it. A page without events still gets a cut, with "-" for bounds; a
    // partial page at the end gets none.
    std::vector<std::string> pass_one;
    std::vector<std::string> pass_two;
    // The warning cases set 3, so that the CPU in their text cannot be mistaken for the default 1.
    std::uint64_t ordinal = 1;
    /// Tried besides the cuts feed always tries.
    std::vector<std::size_t> frame_starts = {};
};

TEST(estate_ftrace_v2, reads_the_events_of_each_page_in_both_passes_however_the_pages_are_cut)
{
    // The warning takes the page's last time and not the last record's: the record is at 1010, and
    // the time extend of 20 moves the page on to 1030.
    const std::string missed_12 = "warning 1030 title=\"Incomplete Capture\" text=\"Missed 12 ftrace events on CPU 3\" "
                                  "category=corruption severity=high";
    // Times add up from each page's own timestamp, so a second page may lie before the first. An
    // extend of 3 and 2 adds 3 + 268435456, which puts the record at 268436459. A time stamp
    // replaces the time instead: 7 + 134217728 = 134217735, and a delta of 1 follows. Padding of
    // delta 1 adds nothing but one of 30 does, so 1000 + 2 + 30 + 3 gives 1035. Padding of delta 0
    // hides the record behind it.
    const std::vector<page_case_t> cases = {
        {"a page cut 1000 + 3096 is read once it is whole",
         page(1000).record(10, idle(1)).record(5, idle(0xffffffff)).bytes(),
         {cut(4096, "4:1010..4:1015")},
         {record_line(1010, 1, "0", idle_id, 16), record_line(1015, 1, "0", idle_id, 16)},
         1,
         {1000}},
        {"two pages in one frame, each with its own time",
         pages({page(2000).record(1, idle(1)), page(1000).record(2, tiny(300))}),
         {cut(4096, "4:2001..4:2001"), cut(8192, "4:1002..4:1002")},
         {record_line(2001, 1, "0", idle_id, 16), record_line(1002, 1, "300", tiny_id, 8)}},
        {"commit 0 holds no events", page(1000).used(0).record(1, idle(1)).bytes(), {cut(4096, "-")}, {}},
        {"bit 31 without a count", page(1000).record(7, tiny(1)).missed().bytes(),
         {cut(4096, "4:1007..4:1007")},
         {record_line(1007, 3, "1", tiny_id, 8),
          "warning 1007 title=\"Incomplete Capture\" text=\"Missed some ftrace events on CPU 3\" category=corruption "
          "severity=high"},
         3},
        {"bits 31 and 30 with a count of 12, at the page's last time",
         page(1000).record(10, tiny(1)).time_extend(20, 0).missed().missed_count(12).bytes(),
         {cut(4096, "4:1010..4:1030")},
         {record_line(1010, 3, "1", tiny_id, 8), missed_12},
         3},
        {"a count without bit 31 is no warning", page(1000).record(1, tiny(1)).missed_count(12).bytes(),
         {cut(4096, "4:1001..4:1001")}, {record_line(1001, 1, "1", tiny_id, 8)}},
        {"padding with time_delta 0 ends the page's events",
         page(1000).record(1, tiny(1)).padding(0).record(1, tiny(2)).bytes(),
         {cut(4096, "4:1001..4:1001")},
         {record_line(1001, 1, "1", tiny_id, 8)}},
        {"padding with time_delta 1 takes no time, other deltas do",
         page(1000).padding(1, 8).record(2, tiny(1)).padding(30, 4).record(3, tiny(2)).bytes(),
         {cut(4096, "4:1002..4:1035")},
         {record_line(1002, 1, "1", tiny_id, 8), record_line(1035, 1, "2", tiny_id, 8)}},
        {"a padding length of 5 skips 8 bytes after the header word",
         page(1000).padding(4, 5).record(1, tiny(1)).bytes(),
         {cut(4096, "4:1005..4:1005")},
         {record_line(1005, 1, "1", tiny_id, 8)}},
        {"a time extend of 3 and 2 advances by 3 + 2 << 27", page(1000).time_extend(3, 2).record(0, tiny(1)).bytes(),
         {cut(4096, "4:268436459..4:268436459")},
         {record_line(268436459, 1, "1", tiny_id, 8)}},
        {"an extension of 64 shifted by 27 keeps its 34th bit", page(0).time_extend(0, 64).record(0, tiny(1)).bytes(),
         {cut(4096, "4:8589934592..4:8589934592")},
         {record_line(8589934592, 1, "1", tiny_id, 8)}},
        {"a time stamp sets the time", page(5000).record(1, tiny(1)).time_stamp(7, 1).record(1, tiny(2)).bytes(),
         {cut(4096, "4:5001..4:134217736")},
         {record_line(5001, 1, "1", tiny_id, 8), record_line(134217736, 1, "2", tiny_id, 8)}},
        {"type_len 2 is an 8-byte record", page(1000).event(2, 1, tiny(1)).record(1, tiny(2)).bytes(),
         {cut(4096, "4:1001..4:1002")},
         {record_line(1001, 1, "1", tiny_id, 8), record_line(1002, 1, "2", tiny_id, 8)}},
        {"type_len 0 with length 13 carries 9 bytes and takes 12",
         page(1000).long_record(1, tiny(1) + "x").record(1, tiny(2)).bytes(),
         {cut(4096, "4:1001..4:1002")},
         {record_line(1001, 1, "1", tiny_id, 9), record_line(1002, 1, "2", tiny_id, 8)}},
        {"type_len 0 takes what remains when 9 to 11 of its 12 bytes are there",
         page(1000).record(1, tiny(1)).long_record(1, tiny(2) + "x").used(12 + 4 + 4 + 10).bytes(),
         {cut(4096, "4:1001..4:1002")},
         {record_line(1001, 1, "1", tiny_id, 8), record_line(1002, 1, "2", tiny_id, 9)}},
        {"a record of an unregistered format is dropped but timed",
         page(1000)
             .record(1, test::tracepoint_record_builder_t(test::tracepoint_format_builder_t("gone", unregistered_id), 1).bytes())
             .record(1, tiny(2))
             .bytes(),
         {cut(4096, "4:1001..4:1002")},
         {record_line(1002, 1, "2", tiny_id, 8)}},
        {"a sched_switch record is counted by the counter the processing names",
         page(1000).record(4, switched(42)).bytes(),
         {cut(4096, "4:1004..4:1004")},
         {record_line(1004, 1, "42", switch_id, 64), "counter 1004 core=1 task=42 counter=capture:60 value=1"}},
        {"a partial page at the end is dropped", page(1000).record(1, tiny(1)).bytes() + std::string(4095, '\0'),
         {cut(4096, "4:1001..4:1001")},
         {record_line(1001, 1, "1", tiny_id, 8)}},
    };
    for (const page_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = handlers(c.ordinal, kernel_registry());
        const std::vector<std::byte> stream = stream_bytes(c.stream);
        test_support::channels::feed_options_t options;
        // The inner list is one extra way to cut the stream. The first case alone names a place,
        // byte 1000 inside its page.
        options.frame_starts = {c.frame_starts};
        EXPECT_EQ(feed(h.pass_one, stream, options), c.pass_one);
        EXPECT_EQ(feed(h.pass_two, stream, options), c.pass_two);
        // The returned recording is not compared again, as the feeds above have already checked
        // both passes against literals.
        check_parity(h, stream);
    }
}

TEST(estate_ftrace_v2, malformed_pages_are_assertion_failures_naming_the_check)
{
    // Pass one reads every event header as pass two does; only the record check is pass two's.
    struct case_t {
        std::string name;
        std::string page;
        std::string failure;
        // False for the check on the record's first two bytes: pass one needs the event's time and
        // does not look into the record.
        bool pass_one_fails = true;
    };
    // With data at offset 16 in a page of 4096, a commit of 4081 would end at 4097. A commit of
    // 4080 just fits, but the count behind it does not. A type_len of 3 asks for 12 bytes and a
    // length word of 13 for 9, where 8 are left in both cases. The strings with zero bytes are
    // given a length, because a plain literal would end at the first zero.
    const std::vector<case_t> cases = {
        {"commit beyond the page", page(1000).used(4081).bytes(),
         "(commit + sizeof_missed + header_field_data->offset) <= page.size()"},
        {"the count slot beyond the page", page(1000).used(4080).missed_count(1).bytes(),
         "(commit + sizeof_missed + header_field_data->offset) <= page.size()"},
        {"an event header cut short", page(1000).raw(std::string("\x01\x00", 2)).bytes(), "data.size() >= 4"},
        {"a padding without its length", page(1000).event(29, 2).bytes(), "data.size() >= 4"},
        {"a padding length of 0", page(1000).padding(2, 0).bytes(), "aligned_length >= 4"},
        {"a time extend without its word", page(1000).event(30, 2).bytes(), "data.size() >= 4"},
        {"a time stamp without its word", page(1000).event(31, 2).bytes(), "data.size() >= 4"},
        {"a record longer than the rest", page(1000).event(3, 1, tiny(1)).bytes(), "data.size() >= length"},
        {"a length word below 4", page(1000).event(0, 1, std::string("\x03\0\0\0", 4)).bytes(), "length >= 4"},
        {"a length word beyond the rest", page(1000).event(0, 1, std::string("\x0d\0\0\0", 4) + tiny(1)).bytes(),
         "data.size() >= num_bytes"},
        {"a record of one byte", page(1000).long_record(1, "x").bytes(), "e.payload.size() >= 2", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = handlers(1, kernel_registry());
        const std::vector<std::byte> stream = stream_bytes(c.page);
        const std::vector<std::string> failed{thrown(c.failure)};
        EXPECT_EQ(feed(h.pass_two, stream), failed);
        // The one-byte record still has its delta of 1, so pass one times the page at 1001 and
        // cuts it as usual.
        EXPECT_EQ(feed(h.pass_one, stream), c.pass_one_fails ? failed : std::vector<std::string>{cut(4096, "4:1001..4:1001")});
    }
}

TEST(estate_ftrace_v2, is_built_only_from_header_texts_its_pages_can_be_read_by)
{
    const std::string event = test::kernel_header_event_text();
    const std::string page = test::kernel_header_page_text();
    // Throws when the searched text is absent, so that a change of the header texts cannot turn a
    // case into one that builds from an unaltered text.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        if (at == std::string::npos) {
            throw std::invalid_argument("no " + from + " in the header text");
        }
        return text.replace(at, from.size(), to);
    };
    // The same message covers all three ways to lack a header: both texts, the event text or the
    // page text.
    const std::string no_headers = "No tracepoint header_event / header_page received";
    struct case_t {
        std::optional<std::string> header_event;
        std::optional<std::string> header_page;
        std::string failure;
    };
    // The failure names the first check that trips, so the order of the checks counts. A
    // time_delta of 0 stops at >= 1 before the sum with type_len is compared. The field u32
    // timestamp[2] keeps the size of 8 and so gets as far as the count check. The page size is the
    // data offset plus the data size: 0 + 0 fails page_size > 0, while 16 + 0 passes it and fails
    // on the data size.
    const std::vector<case_t> cases = {
        {std::nullopt, std::nullopt, no_headers},
        {std::nullopt, page, no_headers},
        {event, std::nullopt, no_headers},
        {replaced(event, "32 bits", "16 bits"), page, "tracepoint_header_event->bits_array == 32"},
        // Widths that do not share one 32-bit word would shift by 32 or more, or by less than 0.
        {replaced(event, "   5 bits", "   0 bits"), page, "tracepoint_header_event->bits_type_len >= 1"},
        {replaced(event, "   5 bits", "  40 bits"), page,
         "tracepoint_header_event->bits_time_delta == 32 - tracepoint_header_event->bits_type_len"},
        {replaced(event, "  27 bits", "   0 bits"), page, "tracepoint_header_event->bits_time_delta >= 1"},
        {replaced(event, "  27 bits", "  32 bits"), page,
         "tracepoint_header_event->bits_time_delta == 32 - tracepoint_header_event->bits_type_len"},
        {replaced(event, "  27 bits", "  26 bits"), page,
         "tracepoint_header_event->bits_time_delta == 32 - tracepoint_header_event->bits_type_len"},
        {event, replaced(page, "u64 timestamp;\toffset:0;\tsize:8", "u64 stamp;\toffset:0;\tsize:8"),
         "header_field_timestamp != nullptr"},
        {event, replaced(page, "u64 timestamp;\toffset:0;\tsize:8", "u32 timestamp;\toffset:0;\tsize:4"),
         "header_field_timestamp->type.size == 8"},
        {event, replaced(page, "u64 timestamp;", "u32 timestamp[2];"), "header_field_timestamp->type.count == 1"},
        {event, replaced(page, "u64 timestamp;", "u64 timestamp[N];"),
         "header_field_timestamp->type.value_type == ds::ftrace::tracepoint_value_type_t::integer"},
        {event, replaced(page, "local_t commit", "local_t committed"), "header_field_commit != nullptr"},
        {event, replaced(page, "local_t commit;\toffset:8;\tsize:8", "u8 commit[16];\toffset:8;\tsize:16"),
         "header_field_commit->type.count == 1"},
        {event, replaced(page, "local_t commit;\toffset:8;\tsize:8", "local_t commit;\toffset:8;\tsize:16"),
         "header_field_commit->type.size <= 8"},
        {event, replaced(page, "local_t commit;\toffset:8;\tsize:8", "local_t commit;\toffset:8;\tsize:3"),
         "header_field_commit->type.value_type == ds::ftrace::tracepoint_value_type_t::integer"},
        {event, replaced(page, "char data;", "char datum;"), "header_field_data != nullptr"},
        {event, replaced(page, "char data;\toffset:16;\tsize:4080", "char data;\toffset:0;\tsize:0"), "page_size > 0"},
        {event, replaced(page, "char data;\toffset:16;\tsize:4080", "char data;\toffset:16;\tsize:0"),
         "header_field_data->type.size >= 1"},
        {event, replaced(page, "char data;\toffset:16;\tsize:4080", "u32 data[1020];\toffset:16;\tsize:4080"),
         "header_field_data->type.count == 1"},
        {event, replaced(page, "char data;\toffset:16;\tsize:4080", "u64 data;\toffset:16;\tsize:8"),
         "header_field_data->type.value_type == ds::ftrace::tracepoint_value_type_t::other"},
    };
    // What building throws: the code 28 and the assertions alike, in both passes.
    const auto failure = [](const auto& build) -> std::string {
        try {
            build();
        }
        catch (const codec_exception_t& e) {
            // The text counts only with the missing-header code. Another code gives a string that
            // no case expects, so the comparison fails even if the message happened to match.
            return e.code() == codec_error_t::no_tracepoint_header ? e.what() : "another code";
        }
        catch (const assertion_failure_t& e) {
            return e.what();
        }
        // Reached when nothing was thrown. No case expects this word, so a header text that is
        // wrongly accepted fails the test.
        return "built";
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.failure);
        const auto formats = registry(c.header_event, c.header_page);
        test_support::channels::recording_pass_one_sink_t one;
        // Building the temporary is the whole test; no byte is fed to it.
        EXPECT_EQ(failure([&] { estate_ftrace_v2_t<pass_one_sink_t>(channel_of(0), formats, one); }), c.failure);
        // Pass two checks the same before it needs its services.
        test_support::channels::recording_pass_two_sink_t two;
        EXPECT_EQ(failure([&] { estate_ftrace_v2_t<pass_two_sink_t>(channel_of(0), formats, two); }), c.failure);
    }

    test_support::channels::recording_pass_one_sink_t sink;
    auto text_channel = channel_of(0);
    // The registry is the valid one and the rest of the channel is unchanged, so the protocol is
    // all that the assertion can trip on.
    text_channel.protocol_type = state::external_protocol_t::ftrace_v1;
    EXPECT_EQ(test::assertion_text([&] { estate_ftrace_v2_t<pass_one_sink_t>(text_channel, kernel_registry(), sink); }),
              "channel.protocol_type == state::external_protocol_t::ftrace_v2");
    // The same registry and sink with the right protocol do build. The page size is then 16 +
    // 4080, and the CPU is the ordinal.
    const estate_ftrace_v2_t<pass_one_sink_t> kernel(channel_of(5), kernel_registry(), sink);
    EXPECT_EQ(kernel.page_size(), 4096u);
    EXPECT_EQ(kernel.cpu(), 5u);
}

TEST(estate_ftrace_v2, reads_pages_of_other_layouts_and_widths_by_their_header_texts)
{
    // A 6-bit type_len leaves 26 bits of delta: the extension is shifted by 26.
    ring_buffer_page_format_t layout;
    // The commit is 4 bytes wide at offset 12 and the data starts at 24, 8 bytes behind its end,
    // so a reader that assumed the kernel's places would fail. The page takes 24 + 1000 = 1024
    // bytes. Bits 31 and 30, which tell of missed events, still fit the narrower commit.
    layout.commit_offset = 12;
    layout.commit_size = 4;
    layout.data_offset = 24;
    layout.data_size = 1000;
    layout.bits_type_len = 6;
    const auto formats = registry(layout.header_event_text(), layout.header_page_text());
    // The extend of 2 and 1 adds 2 + 67108864 to 1001, which gives 67109867. Shifted by 27 it
    // would come to 134218731, so the expected time tells the two widths apart.
    const std::string stream = ring_buffer_page_writer_t(1000, layout).record(1, tiny(1)).time_extend(2, 1).record(0, tiny(2)).missed().missed_count(3).bytes()
                               + ring_buffer_page_writer_t(9000, layout).record(1, tiny(3)).bytes();
    const auto h = handlers(0, formats);
    const std::vector<std::byte> bytes = stream_bytes(stream);
    EXPECT_EQ(feed(h.pass_one, bytes), (std::vector<std::string>{cut(1024, "4:1001..4:67109867"), cut(2048, "4:9001..4:9001")}));
    // A page's warning follows its own records and precedes those of the next page, although that
    // page starts at the much earlier time of 9000.
    EXPECT_EQ(feed(h.pass_two, bytes),
              (std::vector<std::string>{record_line(1001, 0, "1", tiny_id, 8), record_line(67109867, 0, "2", tiny_id, 8),
                                        "warning 67109867 title=\"Incomplete Capture\" text=\"Missed 3 ftrace events on "
                                        "CPU 0\" category=corruption severity=high",
                                        record_line(9001, 0, "3", tiny_id, 8)}));
    check_parity(h, bytes);
}

TEST(estate_ftrace_v2, pass_two_needs_the_machines_tracepoint_processing)
{
    test_support::channels::recording_pass_two_sink_t sink;
    // The registry passes the header checks, so the services left out of the call are what fails.
    // Pass one is built from the same three arguments without complaint.
    EXPECT_EQ(test::assertion_text([&] { estate_ftrace_v2_t<pass_two_sink_t>(channel_of(0), kernel_registry(), sink); }),
              "services_ != nullptr");
}

TEST(estate_ftrace_v2, hands_its_records_to_the_machines_tracepoint_processing)
{
    // A counter that counts sched_switch records and the cluster's frequency counter; the
    // channel's CPU is 2, which its records name too.
    const auto properties = test_support::channels::configured_properties(
        {{41, "Probe_switches", "sched/sched_switch", ""}, {52, "Example_freq", "", ""}});
    // The text has the B| form of a marker, for which pass two emits a single push. Its task is
    // 300, the same thread as the sched_switch record before it.
    const std::string marker =
        test::tracepoint_record_builder_t(marker_format(), 300).set("ip", 0xffff800008020000).text("buf", "B|300|draw\n").bytes();
    // Five records, each 10 after the one before, run from 1010 to 1050 and cover idle entry,
    // frequency, switch, marker and idle exit. The second page adds one switch at 2005 and the
    // missed count, which shows that the warning also comes out with these services.
    const std::string stream =
        pages({page(1000)
                   .record(10, idle(1, 2))
                   .record(10, test::tracepoint_record_builder_t(frequency_format(), 0).set("state", 1800000).set("cpu_id", 2).bytes())
                   .record(10, switched(300))
                   .record(10, marker)
                   .record(10, idle(0xffffffff, 2)),
               page(2000).record(5, switched(301)).missed().missed_count(12)});
    // The pass-one factory stays as handlers made it. Pass two is replaced, so that the configured
    // services take the records in place of record_services_t.
    auto h = handlers(2, kernel_registry());
    // The inner lambda captures nothing: kernel_registry() is static, and the channel is made anew
    // for each handler. properties is a local of this test and outlives the feeds below.
    h.pass_two = test_support::channels::with_trace_services(
        properties, [](pass_two_sink_t& sink, trace_channel_services_t& services) {
            return std::unique_ptr<pass_two::external_protocol_processor_t>(
                std::make_unique<estate_ftrace_v2_t<pass_two_sink_t>>(channel_of(2), kernel_registry(), sink, &services));
        });
    const std::vector<std::byte> bytes = stream_bytes(stream);
    // Idle and frequency entries carry no thread, while the switch counter names the record's
    // task. The frequency 1800000 is multiplied by 1000, idle state 1 comes out as 0 and
    // 0xffffffff as 1, as on the text channel.
    EXPECT_EQ(feed(h.pass_two, bytes),
              (std::vector<std::string>{
                  "idle 1010 core=2 state=0",
                  "counter 1020 core=2 task=- counter=capture:52 value=1800000000",
                  "counter 1030 core=2 task=300 counter=capture:41 value=1",
                  "annotation_text_flame_push 1040",
                  "idle 1050 core=2 state=1",
                  "counter 2005 core=2 task=301 counter=capture:41 value=1",
                  "warning 2005 title=\"Incomplete Capture\" text=\"Missed 12 ftrace events on CPU 2\" category=corruption "
                  "severity=high",
              }));
    // Uses the same h, so that pass one is also checked beside the replaced pass two.
    check_parity(h, bytes);
}

}
}
