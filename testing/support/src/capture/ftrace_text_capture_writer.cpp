/*
 * Writes a two-core capture directory whose ftrace events travel as text over an external channel.
 * A fixed script of lines is rendered to text, given the channel's header and split into frames,
 * or a caller's own text is sent as one frame instead. Both routes end in the same helper, which
 * writes the XML descriptions and then a single data file. Event times and perf context switches
 * are offsets from the same t0, so text and perf records share one timeline.
 */
#include "test_support/capture/ftrace_text_capture_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/ftrace_text_writer.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

namespace corvane::test {

namespace {

using f = ftrace_text_capture_t;

constexpr std::int32_t channel_fd = 5;

// Idle-task line with pid 0 and the CPU in the task name: at(100, 1, ...) gives swapper/1 at t0 +
// 100 ns.
ftrace_text_line_t at(std::uint64_t time, std::uint32_t cpu, std::string event, std::string args)
{
    return {"swapper/" + std::to_string(cpu), 0, cpu, "d..2", ftrace_time(f::t0 + time), std::move(event),
            std::move(args)};
}

// Line from the application thread, fixed to CPU 0 because write_capture() has that thread running
// there from t0 to t0 + 950.
ftrace_text_line_t marker(std::uint64_t time, std::string event, const std::string& text)
{
    return {"app-worker", f::app_thread, 0, "....", ftrace_time(f::t0 + time), std::move(event), text};
}

}

void ftrace_text_capture_t::write_descriptions(const capture_writer_t& capture)
{
    captured_xml_t captured;
    captured.cores = 2;
    // Counter 60 reads the level argument of test/gauge, which the script sends in hexadecimal as
    // 0x10, that is 16.
    captured.body = "<counters>"
                    "<counter key='50' type='Linux_power_cpu_freq' title='Clock' name='Frequency' class='absolute' "
                    "display='average' units='Hz'/>"
                    "<counter key='60' type='Test_gauge' title='Test' name='Gauge' class='absolute' display='average' "
                    "tracepoint='test/gauge' arg='level'/>"
                    "</counters>";
    counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});
}

std::string ftrace_text_capture_t::channel_text()
{
    const std::string pid = std::to_string(app_process);
    ftrace_text_writer_t w;
    // 4294967295 is -1 as an unsigned 32-bit value, the kernel's report of leaving idle; the
    // frequency 1800000 is in kHz. B and E nest within a thread, while S and F pair up by name and
    // cookie 7.
    w.line(at(100, 1, "cpu_idle", "state=1 cpu_id=1"))
        .line(at(150, 1, "cpu_frequency", "state=1800000 cpu_id=1"))
        .line(at(200, 1, "cpu_idle", "state=4294967295 cpu_id=1"))
        .line(marker(300, "tracing_mark_write", "B|" + pid + "|frame"))
        .line(marker(350, "print", "E|" + pid))
        .line(marker(400, "tracing_mark_write", "S|" + pid + "|load|7"))
        .line(marker(450, "tracing_mark_write", "F|" + pid + "|load|7"))
        .line(at(500, 0, "gauge", "level=0x10"))
        .lost(0, 5)
        .lost(1, 2)
        .line(at(600, 0, "sched_waking", "comm=app pid=3001 prio=120 target_cpu=000"));
    return w.bytes();
}

std::string ftrace_text_capture_t::channel_stream()
{
    return ftrace_text_channel(channel_text());
}

namespace {

void write_capture(const boost::filesystem::path& root, const std::vector<frame_t>& channel)
{
    const capture_writer_t capture(root);
    f::write_descriptions(capture);

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(f::t0), 2, 0x41d03, "Faldron-Wren"));
    perf_workload_writer_t workload = perf_workload_writer_t::with_context_switches(2);
    const workload_task_t worker{f::app_process, f::app_thread};
    workload.running_process(f::app_process, "/usr/bin/trace-app", "trace-app", {}).running_thread(worker, "app-worker");
    workload.context_switch(f::t0, 0, {0, 0}, worker);
    workload.context_switch(f::t0 + 950, 0, worker, {0, 0});
    file.frame(workload.attributes_frame());
    file.frame(workload.tasks_frame());
    for (const frame_t& frame : channel) {
        file.frame(frame);
    }
    file.frame(workload.perf_frame());
    capture.write_data_file(0, file);
}

}

void ftrace_text_capture_t::write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts)
{
    write_capture(root, channel_frames(channel_fd, channel_stream(), cuts));
}

// The header is still put in front of the caller's text, and no cuts are made.
void ftrace_text_capture_t::write_trace(const boost::filesystem::path& root, const std::string& text)
{
    write_capture(root, {external_frame_builder_t().data(channel_fd, ftrace_text_channel(text)).frame()});
}

}
