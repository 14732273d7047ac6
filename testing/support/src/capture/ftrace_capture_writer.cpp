/*
 * Builds an ftrace capture for four CPUs with hand-placed records. Each CPU has its own channel of
 * ring buffer pages, and the format descriptions go out in a tracing frame before any channel
 * data. Record times are deltas that add up from the page's time, which is itself an offset from
 * t0, so changing one delta moves the later records on that page. The CPUs between them cover
 * padding, an empty page, a time extend, a time stamp and missed events.
 */
#include "test_support/capture/ftrace_capture_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/ring_buffer_page_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <stdexcept>

namespace corvane::test {

namespace {

using f = ftrace_capture_t;

// The state of a record that ends an idle period. Linux reports leaving idle as -1, which is this
// value in 32 bits.
constexpr std::uint32_t idle_exit = 0xffffffff;
constexpr std::uint32_t first_fd = 3;

// The thread goes out of the CPU and the swapper comes in. The same tid is used for the record and
// for prev_pid, so the two agree.
std::string switched(std::int32_t tid)
{
    return tracepoint_record_builder_t(f::sched_switch(), tid)
        .text("prev_comm", "worker")
        .set("prev_pid", static_cast<std::uint64_t>(tid))
        .set("prev_state", 1)
        .text("next_comm", "swapper")
        .bytes();
}

std::string woken(std::int32_t tid)
{
    // Sets the woken thread's name and pid; prio and target_cpu are not given values here.
    return tracepoint_record_builder_t(f::sched_wakeup(), tid).text("comm", "worker").set("pid", static_cast<std::uint64_t>(tid)).bytes();
}

std::string idle(std::uint32_t cpu, std::uint32_t state)
{
    return tracepoint_record_builder_t(f::cpu_idle(), 0).set("state", state).set("cpu_id", cpu).bytes();
}

ring_buffer_page_writer_t page(std::uint64_t time)
{
    return ring_buffer_page_writer_t(f::t0 + time);
}

}

// The order of these fields is the record's layout, and woken fills them by name, so a renamed
// field has to change in both places.
tracepoint_format_builder_t ftrace_capture_t::sched_wakeup()
{
    tracepoint_format_builder_t format("sched_wakeup", 317);
    format.char_array("comm", 16)
        .field("pid_t", "pid", 4, true)
        .field("int", "prio", 4, true)
        .field("int", "target_cpu", 4, true)
        .print_fmt("\"comm=%s pid=%d prio=%d target_cpu=%03d\", REC->comm, REC->pid, REC->prio, REC->target_cpu");
    return format;
}

// Counters 60 and 61 name the tracepoints whose formats are sent in the tracing frame; 50 names
// none.
std::string ftrace_capture_t::counters_xml()
{
    return "<counters>"
           "<counter key='50' type='Linux_power_cpu_freq' title='Clock' name='Frequency' class='absolute' "
           "display='average' units='Hz'/>"
           "<counter key='60' counter='Linux_sched_switch' tracepoint='sched/sched_switch' title='Scheduler' "
           "name='Switches' class='delta' display='accumulate'/>"
           "<counter key='61' counter='Linux_sched_wakeup' tracepoint='sched/sched_wakeup' title='Scheduler' "
           "name='Wakeups' class='delta' display='accumulate'/>"
           "</counters>";
}

frame_t ftrace_capture_t::tracing_frame()
{
    proc_frame_builder_t tracing;
    tracing.ftrace_header_event(kernel_header_event_text()).ftrace_header_page(kernel_header_page_text());
    // These four formats are the described ones. The event with id 999 in CPU 0's channel is not
    // among them.
    for (const auto& format : {sched_switch(), sched_wakeup(), cpu_idle(), cpu_frequency()}) {
        tracing.tracepoint_format(format.text());
    }
    return tracing.frame();
}

std::string ftrace_capture_t::channel_bytes(std::uint32_t cpu)
{
    // Used for one record on CPU 0, so that its page holds an event id with no format in the
    // tracing frame.
    const tracepoint_format_builder_t undescribed("undescribed", 999);
    switch (cpu) {
    case 0:
        return page(0)
                   .record(0, switched(300))
                   .record(100300, idle(0, 1))
                   .record(10, tracepoint_record_builder_t(undescribed, 300).bytes())
                   .padding(1, 12)
                   .record(49690, idle(0, idle_exit))
                   .bytes()
               + page(200000).record(50, switched(300)).record(10, woken(301)).bytes();
    case 1:
        // The deltas add up to 110010 for the frequency, 120000 for entering idle and 130000 for
        // leaving it. The time extend adds 10000, so the switch falls at 140000 although its own
        // delta is 0.
        return page(110000)
            .record(10, tracepoint_record_builder_t(cpu_frequency(), 0).set("state", 1800000).set("cpu_id", 1).bytes())
            .record(9990, idle(1, 2))
            .record(10000, idle(1, idle_exit))
            .time_extend(10000, 0)
            .record(0, switched(301))
            .bytes();
    case 2: {
        // A time stamp gives the raw time as its delta's low 27 bits and the word's rest above them.
        const std::uint64_t stamp = f::t0 + 165000;
        // This page has a time but no used bytes, so a reader must get past it to reach the next.
        return page(50000).used(0).bytes()
               + page(160000)
                     .record(0, switched(302))
                     .time_stamp(static_cast<std::uint32_t>(stamp % (1u << 27)), static_cast<std::uint32_t>(stamp >> 27))
                     .record(0, woken(302))
                     .bytes();
    }
    case 3:
        // The single record falls at 170500, on a page that is also marked as having missed
        // events, with a count of 12.
        return page(170000).record(500, switched(303)).missed().missed_count(12).bytes();
    default:
        throw std::invalid_argument("the ftrace capture has four CPUs");
    }
}

std::vector<frame_t> ftrace_capture_t::channel_frames(const std::vector<std::size_t>& cuts)
{
    std::vector<frame_t> frames;
    // CPU n uses descriptor 3 + n, so CPU 2 is on 5.
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        const std::string stream = channel_stream("FTRACE 2", channel_bytes(cpu));
        std::vector<std::size_t> inside;
        // One list of cuts serves four streams of different lengths. Cuts outside a stream are
        // dropped because the free function throws on them; those that remain must still ascend.
        for (const std::size_t at : cuts) {
            if (at > 0 && at < stream.size()) {
                inside.push_back(at);
            }
        }
        // Qualified because the member function being defined hides the free function of the same
        // name.
        for (frame_t& frame : test::channel_frames(static_cast<std::int32_t>(first_fd + cpu), stream, inside)) {
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

// captured_cores goes into the captured description alone, while the summary frame uses cpu_count,
// so a caller can make the two disagree.
void ftrace_capture_t::write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts,
                             std::uint32_t captured_cores)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.cores = captured_cores;
    // The counter definitions travel inside the captured description; the separate counters
    // description is left at its defaults.
    captured.body = counters_xml();
    capture.write_descriptions(captured, {}, counters_xml_t{}, {});

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), cpu_count, 0xd05, "example-core"));
    file.frame(tracing_frame());
    for (const frame_t& frame : channel_frames(cuts)) {
        file.frame(frame);
    }
    capture.write_data_file(0, file);
}

}
