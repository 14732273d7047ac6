#include "example_capture_writer.hpp"

#include "written_attributes.hpp"

#include "test_support/capture/annotation_capture_writer.hpp"
#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/ftrace_text_writer.hpp"
#include "test_support/capture/gpu_capture_writer.hpp"
#include "test_support/capture/gpu_counter_descriptions.hpp"
#include "test_support/capture/nevrix_capture_writer.hpp"
#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/perf_group_sampler.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/perfetto_capture_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/ring_buffer_page_writer.hpp"
#include "test_support/capture/spe_packet_builder.hpp"
#include "test_support/capture/spe_workload_writer.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/trace_packet_writer.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/capture/workload_image.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/jitdump_writer.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::tools {

namespace {

namespace abi = test::perf_abi;

constexpr std::uint32_t core_count = 4;

constexpr const char* kernel_symbols = "ffff800008000000 T _text\n"
                                       "ffff800008010000 T _stext\n"
                                       "ffff800008010400 t example_idle\n"
                                       "ffff800008020000 T example_schedule\n"
                                       "ffff800008a00000 D example_data\n"
                                       "0000000000000000 A example_absolute\n"
                                       "ffff800001000000 t example_module_init\t[example_module]\n"
                                       "ffff800001000200 T example_module_work\t[example_module]\n";

const test::workload_mapping_t app_text{0xaaaab0000000, 0x2000, 0, "/usr/bin/example-app"};
const test::workload_mapping_t libc_text{0xffff90000000, 0x150000, 0, "/usr/lib/libc.so.6"};
const test::workload_mapping_t library_text{0xffff91000000, 0x2000, 0, "/usr/lib/libexample.so"};
const test::workload_mapping_t tool_text{0xaaaac0000000, 0x2000, 0, "/usr/bin/example-tool"};

/// example-app's jitted function: anonymous memory, named by the jitdump file only.
constexpr std::uint64_t jitted_code = 0xffff80001000;
constexpr std::uint64_t jitted_code_size = 0x100;
constexpr const char* jitted_name = "example_script_loop";

/// In the kernel's symbols below.
constexpr std::uint64_t in_example_schedule = 0xffff800008020040;

constexpr test::workload_task_t idle{0, 0};
constexpr test::workload_task_t app_main{100, 100};
constexpr test::workload_task_t app_worker{100, 101};
constexpr test::workload_task_t app_helper{100, 102};
constexpr test::workload_task_t tool{110, 110};

/// The example's workload in perf clock time: example-app's main thread on CPU 0 maps its library
/// and starts example-tool (a process of its own on CPU 1, whose image the capture lacks) and a
/// helper thread that runs jitted code; its worker runs on CPU 2. The worker, the helper and the
/// tool exit; the main thread runs to the end.
void add_workload(test::perf_workload_writer_t& w, const test::workload_image_t& app, const test::workload_image_t& library)
{
    w.running_process(100, app_text.path, "example-app", {app_text, libc_text})
        .running_thread(app_worker, "example-worker")
        .kernel_thread(2, "kthreadd")
        .kernel_thread(31, "kworker/0:1");

    // main -> run_work -> checksum (its inlined step), or on to the library's scale; some of them
    // interrupted in the kernel.
    const std::vector<std::uint64_t> to_run_work = {app.after_call("run_work", 0), app.after_call("main", 0),
                                                    app.after_call("_start", 0)};
    const std::uint64_t in_step = app.in_inlined("checksum", "checksum_step");
    w.context_switch(1000500000, 0, idle, app_main);
    w.mmap(1001200000, 0, app_main, library_text);
    for (std::uint64_t k = 0; k < 12; ++k) {
        std::vector<std::uint64_t> kernel;
        std::vector<std::uint64_t> user;
        if (k < 8) {
            if (k % 4 == 0) {
                kernel.push_back(in_example_schedule);
            }
            user.push_back(in_step);
        }
        else {
            user = {library.in("scale", 4), library.after_call("example_library_work", 0), app.after_call("run_work", 1)};
        }
        user.insert(user.end(), to_run_work.begin() + (k < 8 ? 0 : 1), to_run_work.end());
        w.sample(1001000000 + k * 250000, 0, app_main, kernel, user);
    }
    w.fork(1002000000, 0, app_main, tool);
    w.fork(1003900000, 0, app_main, app_helper);
    w.context_switch(1004000000, 0, app_main, app_helper);
    w.rename(1004000100, 0, app_helper, "example-helper");
    for (std::uint64_t k = 0; k < 6; ++k) {
        w.sample(1004250000 + k * 250000, 0, app_helper, {},
                 {jitted_code + 0x40, app.after_call("worker_loop", 0), app.after_call("thread_start", 0)});
    }
    w.exit(1006000000, 0, app_helper);
    w.context_switch(1006100000, 0, app_helper, idle);

    w.context_switch(1002100000, 1, idle, tool);
    w.exec(1002150000, 1, tool, "example-tool");
    w.mmap(1002200000, 1, tool, tool_text);
    for (std::uint64_t k = 0; k < 8; ++k) {
        w.sample(1002500000 + k * 250000, 1, tool, {}, {0xaaaac0000640, 0xaaaac0000120});
    }
    w.exit(1004600000, 1, tool);
    w.context_switch(1004700000, 1, tool, idle);

    w.context_switch(1001000000, 2, idle, app_worker);
    for (std::uint64_t k = 0; k < 10; ++k) {
        w.sample(1001100000 + k * 300000, 2, app_worker, {},
                 {app.in("checksum", 8), app.after_call("worker_loop", 0), app.after_call("thread_start", 0)});
    }
    w.exit(1004500000, 2, app_worker);
    w.context_switch(1004600000, 2, app_worker, idle);
}

/// What SPE sampled of example-app's main thread on CPU 0 and its worker on CPU 2 while they
/// ran: loads, stores, branches and other operations in checksum (and its inlined step),
/// worker_loop and the library's scale, timed by the timer of the perf sync thread frame
/// (24 MHz), each CPU's records announced by AUX records.
void add_spe_workload(test::spe_workload_writer_t& w, const test::workload_image_t& app,
                      const test::workload_image_t& library)
{
    w.timer(1000000000, 24000000, 24000000);
    const auto fields = [](std::uint64_t pc, unsigned operation_class, std::uint8_t subclass, std::uint64_t events,
                           std::uint16_t source, std::uint16_t total, std::uint16_t issue) {
        test::spe_record_fields_t f;
        f.pc = pc;
        f.operation_class = operation_class;
        f.subclass = subclass;
        f.events = events;
        if (operation_class == 1 && (subclass & 1) == 0) {
            f.data_source = source;
        }
        f.total_latency = total;
        f.issue_latency = issue;
        f.translation_latency = static_cast<std::uint16_t>(issue / 2);
        return f;
    };
    // Events: 0x4 L1 data cache access, 0x8 its refill, 0x80 a mispredicted branch. Data
    // sources: 0 L1, 8 L2, 14 DRAM.
    const std::uint64_t in_step = app.in_inlined("checksum", "checksum_step");
    const std::uint64_t in_checksum = app.in("checksum", 8);
    const std::uint64_t in_scale = library.in("scale", 4);
    const std::uint64_t in_worker_loop = app.in("worker_loop", 8);
    const std::vector<test::spe_record_fields_t> main_first{
        fields(in_step, 0, 0, 0, 0, 6, 1),          fields(in_step, 1, 0, 0x4, 0, 18, 4),
        fields(in_checksum, 2, 0, 0, 0, 9, 2),      fields(in_step, 0, 0, 0, 0, 5, 1),
        fields(in_checksum, 2, 0, 0x80, 0, 21, 6),  fields(in_step, 1, 0, 0xc, 8, 44, 6)};
    const std::vector<test::spe_record_fields_t> main_second{
        fields(in_scale, 1, 0, 0x4, 0, 16, 3),      fields(in_scale, 1, 1, 0x4, 0, 14, 3),
        fields(in_scale, 1, 0, 0xc, 14, 310, 12),   fields(in_checksum, 2, 0, 0, 0, 8, 2),
        fields(in_scale, 1, 1, 0xc, 0, 30, 4),      fields(in_step, 0, 0, 0, 0, 6, 1)};
    const std::vector<test::spe_record_fields_t> worker{
        fields(in_checksum, 0, 0, 0, 0, 7, 1),      fields(in_checksum, 1, 0, 0x4, 0, 17, 4),
        fields(in_worker_loop, 1, 1, 0x4, 0, 15, 3), fields(in_checksum, 2, 0, 0x80, 0, 23, 7),
        fields(in_checksum, 0, 0, 0, 0, 5, 1),      fields(in_worker_loop, 1, 0, 0xc, 8, 52, 8),
        fields(in_checksum, 2, 0, 0, 0, 9, 2),      fields(in_worker_loop, 2, 0, 0, 0, 10, 2)};
    // Times are multiples of 125 ns, three timer counts.
    const auto records = [&](const std::vector<test::spe_record_fields_t>& samples, std::uint64_t first,
                             std::uint64_t spacing, std::uint32_t tid) {
        test::spe_packet_builder_t packets;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            test::spe_record_fields_t f = samples[k];
            f.context_id = tid;
            packets.record(f, w.timer_count(first + k * spacing)).padding(k % 3);
        }
        return packets.bytes();
    };
    w.switch_in(1000500000, 0, app_main);
    w.aux(1002500000, 0, app_main, records(main_first, 1001125000, 250000, app_main.tid));
    w.aux(1003950000, 0, app_main, records(main_second, 1002625000, 250000, app_main.tid));
    w.switch_out(1004000000, 0, app_main);
    w.switch_in(1001000000, 2, app_worker);
    w.aux(1004400000, 2, app_worker, records(worker, 1001250000, 375000, app_worker.tid));
    w.switch_out(1004600000, 2, app_worker);
}

/// The example's configured counters by key: a perf group of the cycle and instruction counts,
/// and two readings of the capture daemon's.
constexpr std::int32_t cycles_key = 10;
constexpr std::int32_t instructions_key = 11;
constexpr std::int32_t temperature_key = 12;
constexpr std::int32_t battery_key = 13;

void describe_counters(test::captured_xml_t& captured, test::events_xml_t& events)
{
    const auto counter = [](std::int32_t key, const std::string& name) {
        test::counter_xml_t c;
        c.key = static_cast<std::uint32_t>(key);
        c.counter = name;
        return c;
    };
    captured.body = test::configured_counters_xml({counter(cycles_key, "Example_cycles"),
                                                   counter(instructions_key, "Example_instructions"),
                                                   counter(temperature_key, "Example_temperature"),
                                                   counter(battery_key, "Board_battery")});
    const auto event = [](const std::string& counter, const std::string& title, const std::string& name,
                          std::optional<std::uint64_t> code, const std::string& counter_class) {
        test::counter_xml_t c;
        c.counter = counter;
        c.title = title;
        c.name = name;
        c.event = code;
        c.counter_class = counter_class;
        return c;
    };
    events.body = test::event_categories_xml(
        {{"Example", true,
          {event("Example_cycles", "Clock", "Cycles", 0x11, ""), event("Example_instructions", "Instruction", "Instructions", 0x08, ""),
           event("Example_temperature", "Thermal", "Temperature", std::nullopt, "absolute")}},
         {"Board", false, {event("Board_battery", "Power", "Battery", std::nullopt, "absolute")}}});
}

/// The worker's cycles and instructions on CPU 2, read with a sample every 750 us while it runs
/// checksum.
void add_group_reads(test::perf_workload_writer_t& w, test::perf_group_sampler_t& group, const test::workload_image_t& app)
{
    const std::vector<std::uint64_t> chain = {abi::context_user, app.in("checksum", 8), app.after_call("worker_loop", 0),
                                              app.after_call("thread_start", 0)};
    for (std::uint64_t k = 0; k < 4; ++k) {
        const std::uint64_t time = 1001250000 + k * 750000;
        w.record(time, 2, group.sample(time, 2, app_worker.pid, app_worker.tid, chain, {750000 + k * 1000, 400000 + k * 20000}));
    }
}

/// Once a millisecond the daemon reads each core's temperature and the board's battery.
std::vector<test::frame_t> counter_frames()
{
    std::vector<test::frame_t> frames;
    for (std::int64_t k = 0; k < 5; ++k) {
        test::block_counter_frame_builder_t frame(0);
        frame.daemon_perf_clock_time(1001000000 + k * 1000000).record(battery_key, 80 - k / 2);
        for (std::uint32_t cpu = 0; cpu < core_count; ++cpu) {
            frame.core(cpu).record(temperature_key, 40 + static_cast<std::int64_t>(cpu) + (k % 2));
        }
        frames.push_back(frame.frame());
    }
    return frames;
}

/// The kernel tracepoints the example records, each sampled on every hit under its attribute key
/// (keys of no configured counter, so their samples count nothing), and the CPU-frequency counter
/// of the example's one cluster that receives the frequencies.
constexpr std::int32_t cpu_idle_event = 3;
constexpr std::int32_t cpu_frequency_event = 4;
constexpr std::int32_t print_event = 6;
constexpr std::int32_t frequency_key = 14;

const test::tracepoint_format_builder_t cpu_idle_format = test::cpu_idle_format(568);
const test::tracepoint_format_builder_t cpu_frequency_format = test::cpu_frequency_format(565);
const test::tracepoint_format_builder_t print_format = test::print_format(6);

/// The frequency counter beside the configured ones: named after the cluster's counter set, with
/// its description in a category of its own.
void describe_frequency_counter(test::captured_xml_t& captured, test::events_xml_t& events)
{
    test::counter_xml_t configured;
    configured.key = frequency_key;
    configured.counter = "example-core_freq";
    captured.body.insert(captured.body.rfind("</counters>"), "  " + configured.text() + "\n");
    test::counter_xml_t described;
    described.counter = configured.counter;
    described.title = "Clock";
    described.name = "Frequency";
    described.counter_class = "absolute";
    described.extra = " units=\"Hz\" display=\"average\"";
    events.body += test::event_categories_xml({{"Clock", true, {described}}});
}

/// The tracing proc frame: the kernel's ftrace headers and the formats of the recorded tracepoints.
test::frame_t tracing_frame()
{
    test::proc_frame_builder_t tracing;
    tracing.ftrace_header_event(test::kernel_header_event_text()).ftrace_header_page(test::kernel_header_page_text());
    for (const auto* format : {&cpu_idle_format, &cpu_frequency_format, &print_format}) {
        tracing.tracepoint_format(format->text());
    }
    return tracing.frame();
}

/// The idle task's idle levels on CPUs 1 and 2 once their work is done (CPU 2 enters level 0, then
/// level 1 within it, and leaves both), and the frequency of CPU 0 and CPU 2 (kHz), which CPU 2
/// lowers when its worker has exited.
void add_power_tracepoints(test::perf_workload_writer_t& w)
{
    for (const auto& [key, format] : {std::pair{cpu_idle_event, &cpu_idle_format},
                                      std::pair{cpu_frequency_event, &cpu_frequency_format}}) {
        w.tracepoint_event(key, format->id());
    }
    const auto idle_level = [&](std::uint64_t time, std::uint32_t cpu, std::uint32_t state) {
        w.tracepoint(time, cpu, idle, cpu_idle_event,
                     test::tracepoint_record_builder_t(cpu_idle_format, 0).set("state", state).set("cpu_id", cpu).bytes());
    };
    constexpr std::uint32_t idle_exit = 0xffffffff;
    idle_level(1004650000, 2, 0);
    idle_level(1004700000, 2, 1);
    idle_level(1005200000, 2, idle_exit);
    idle_level(1005250000, 2, idle_exit);
    idle_level(1004800000, 1, 2);
    idle_level(1005600000, 1, idle_exit);

    const auto frequency = [&](std::uint64_t time, std::uint32_t cpu, test::workload_task_t task, std::uint32_t khz) {
        w.tracepoint(time, cpu, task, cpu_frequency_event,
                     test::tracepoint_record_builder_t(cpu_frequency_format, static_cast<std::int32_t>(task.tid))
                         .set("state", khz).set("cpu_id", cpu).bytes());
    };
    frequency(1000600000, 0, app_main, 1800000);
    frequency(1001050000, 2, app_worker, 1800000);
    frequency(1004650000, 2, idle, 1200000);
}

/// Trace markers example-app's main thread writes: a nested pair of slices around its work, an
/// asynchronous slice while it loads the library, and a counter of the work items left.
void add_trace_markers(test::perf_workload_writer_t& w)
{
    w.tracepoint_event(print_event, print_format.id());
    const auto marker = [&](std::uint64_t time, const std::string& text) {
        w.tracepoint(time, 0, app_main, print_event,
                     test::tracepoint_record_builder_t(print_format, static_cast<std::int32_t>(app_main.tid))
                         .set("ip", 0xffff800008020000).text("buf", text + "\n").bytes());
    };
    marker(1000900000, "B|100|run_work");
    marker(1000950000, "C|100|work_items|12");
    marker(1001100000, "S|100|load_library|1");
    marker(1001300000, "F|100|load_library|1");
    marker(1002900000, "B|100|scale");
    marker(1003000000, "C|100|work_items|4");
    marker(1003800000, "E|100");
    marker(1003850000, "E|100");
    marker(1003860000, "C|100|work_items|0");
}

/// The GPU counters beside the configured ones: the GPU capture's two hardware counters and three
/// job-slot counters (keys 40, 41 and 50 to 52, none of them the example's), described in
/// categories of their own.
void describe_gpu_counters(test::captured_xml_t& captured, test::events_xml_t& events)
{
    const test::gpu_counters_t gpu = test::gpu_capture_t::counters();
    for (const test::counter_xml_t& configured : test::configured_gpu_counters(gpu)) {
        captured.body.insert(captured.body.rfind("</counters>"), "  " + configured.text() + "\n");
    }
    events.body += test::event_categories_xml(test::gpu_event_categories(gpu));
}

/// counters.xml: the example's one cluster and the GPU's counter set, which names its hardware
/// counters.
test::counters_xml_t counter_sets()
{
    test::counters_xml_t sets;
    sets.counters = {std::string(test::gpu_counter_set)};
    return sets;
}

/// The GPU driver's "VOSK_GRAPHICS 1" channel on fd 3, its OpenCL work run by example-app's main
/// thread, its times from the capture's start as the example's clock counts them; and a second
/// one on fd 4 whose software-trace stream of version 4 no driver sends, which a warning reports.
std::vector<test::frame_t> gpu_channel_frames()
{
    test::swtrace_stream_writer_t unsupported({4, 8, 8});
    unsupported.directory({});
    return {test::external_frame_builder_t().data(3, test::gpu_capture_t::channel_stream(app_main.tid)).frame(),
            test::external_frame_builder_t().data(4, test::vosk_graphics_channel(unsupported.bytes())).frame()};
}

/// The kernel's text trace on fd 5 ("FTRACE 1"), after the tracepoints' own records: CPU 3, back
/// online, enters idle level 1 and leaves it, CPU 1 runs at 1500000 kHz, and example-app's main
/// thread writes a nested slice through the trace marker.
test::frame_t ftrace_text_channel_frame()
{
    const auto line = [](std::uint64_t time, std::string task, std::uint32_t tid, std::uint32_t cpu, std::string event,
                         std::string args) {
        return test::ftrace_text_line_t{std::move(task), tid, cpu, "d..2", test::ftrace_time(time), std::move(event),
                                        std::move(args)};
    };
    test::ftrace_text_writer_t w;
    w.line(line(1009500000, "<idle>", 0, 3, "cpu_idle", "state=1 cpu_id=3"))
        .line(line(1009520000, "<idle>", 0, 1, "cpu_frequency", "state=1500000 cpu_id=1"))
        .line(line(1009550000, "example-app", app_main.tid, 0, "tracing_mark_write", "B|100|traced_frame"))
        .line(line(1009580000, "example-app", app_main.tid, 0, "tracing_mark_write", "E|100"))
        .line(line(1009600000, "<idle>", 0, 3, "cpu_idle", "state=4294967295 cpu_id=3"));
    return test::external_frame_builder_t().data(5, test::ftrace_text_channel(w.bytes())).frame();
}

/// An inference runtime's "NEVRIX_V1" channel on fd 6: example-app's main thread runs one
/// inference of a network of two connected layers, in the capture's first microsecond.
std::vector<test::frame_t> nevrix_channel_frames()
{
    const test::nevrix_channel_writer_t channel = test::nevrix_capture_t::channel(0, app_main.tid);
    return test::channel_frames(6, channel.stream(), channel.stream_cuts());
}

/// The kernel's raw trace pages of CPUs 0 and 1 on two "FTRACE 2" channels, fds 7 and 8, the
/// first two such channels and so CPUs 0 and 1: CPU 0 enters idle level 1 and leaves it after
/// example-app's main thread switched out, CPU 1 runs at 1400000 kHz from then on; CPU 1's second
/// page says that events were missed before it.
std::vector<test::frame_t> ftrace_channel_frames()
{
    constexpr std::uint32_t idle_exit = 0xffffffff;
    const auto idle_level = [](std::uint32_t cpu, std::uint32_t state) {
        return test::tracepoint_record_builder_t(cpu_idle_format, 0).set("state", state).set("cpu_id", cpu).bytes();
    };
    const std::string cpu0 = test::ring_buffer_page_writer_t(1006000000)
                                 .record(0, idle_level(0, 1))
                                 .record(400000, idle_level(0, idle_exit))
                                 .bytes();
    const std::string cpu1 =
        test::ring_buffer_page_writer_t(1007000000)
            .record(0, test::tracepoint_record_builder_t(cpu_frequency_format, 0).set("state", 1400000).set("cpu_id", 1).bytes())
            .bytes()
        + test::ring_buffer_page_writer_t(1008000000).record(0, idle_level(1, 0)).record(1000, idle_level(1, idle_exit)).missed().bytes();
    return {test::external_frame_builder_t().data(7, test::ftrace_v2_channel({cpu0})).frame(),
            test::external_frame_builder_t().data(8, test::ftrace_v2_channel({cpu1})).frame()};
}

/// The tracing service's "PERFETTO" channel on fd 9: example-app's Vulkan context submits one
/// frame whose vertex and fragment stages follow each other, and a compute stage of its own.
test::frame_t perfetto_channel_frame()
{
    using writer_t = test::trace_packet_writer_t;
    constexpr std::uint64_t vulkan_context = 0x7f3a00001000;
    writer_t w;
    w.clear_sequence(1, 1000100000, {{vulkan_context, static_cast<std::int32_t>(app_main.pid), 2}},
                     {{1, "vertex", std::nullopt}, {2, "fragment", std::nullopt}, {3, "compute", 2}});
    writer_t::render_stage_t stage;
    stage.context = vulkan_context;
    stage.render_pass_handle = 0x7f3a00a00000;
    stage.submission_id = 1;
    for (const auto& [time, event, queue, duration] : {std::tuple{1000300000, 1, 1, 150000},
                                                       std::tuple{1000450000, 2, 2, 400000}}) {
        stage.event_id = static_cast<std::uint64_t>(event);
        stage.hw_queue_iid = static_cast<std::uint64_t>(queue);
        stage.duration = static_cast<std::uint64_t>(duration);
        w.render_stage(1, static_cast<std::uint64_t>(time), stage);
    }
    stage.event_id = 3;
    stage.submission_id = 2;
    stage.render_pass_handle.reset();
    stage.hw_queue_iid = 3;
    stage.duration = 250000;
    w.render_stage(1, 1000900000, stage);
    return test::external_frame_builder_t().data(9, test::perfetto_capture_t::channel_stream(w.bytes())).frame();
}

/// The "ANNOTATE 3" channel of example-app's main thread on fd 10: named channels and groups,
/// texts, bookmarks, an image, two counters with their values and activities, and a timeline
/// view with tracks and jobs, its times from the capture's start as the GPU channel's.
test::frame_t annotation_channel_frame()
{
    return test::external_frame_builder_t()
        .data(10, test::annotation_capture_t::channel_stream(app_main.tid, app_main.pid))
        .frame();
}

/// The jitted code of example-app, loaded before the capture starts.
std::string jitdump_file()
{
    test::jitdump_writer_t jitdump;
    jitdump.load(app_main.pid, 0, jitted_code, jitted_code_size, jitted_name);
    return std::string(reinterpret_cast<const char*>(jitdump.bytes.data()), jitdump.bytes.size());
}

}

void write_example_capture(const boost::filesystem::path& images_dir, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    test::events_xml_t events;
    describe_counters(captured, events);
    describe_frequency_counter(captured, events);
    describe_gpu_counters(captured, events);
    // The SPE description sits beside the configured counters.
    captured.body.insert(captured.body.rfind("</counters>"),
                         "  " + test::spe_workload_writer_t::captured_spe("example_spe") + "\n");
    events.body += test::spe_workload_writer_t::events_body("example_spe", "Example SPE");
    capture.write_descriptions(captured, {}, counter_sets(), events);
    for (const char* image : {"example-app", "libexample.so"}) {
        capture.write(std::string("images/") + image, test::contents_of(images_dir / image));
    }
    capture.write("jitdumps/jit-100.dump", jitdump_file());
    const test::workload_image_t app(capture_dir / "images" / "example-app", app_text);
    const test::workload_image_t library(capture_dir / "images" / "libexample.so", library_text);

    test::data_file_builder_t file;

    test::summary_frame_builder_t summary;
    summary.message({}).cores(core_count, 0xd05, "example-core");
    file.frame(summary.frame());

    test::perf_workload_writer_t workload(sampling_attribute(), side_band_attribute(), core_count);
    add_workload(workload, app, library);
    test::spe_workload_writer_t spe(core_count, 0);
    add_spe_workload(spe, app, library);
    test::perf_group_sampler_t group({{cycles_key, 4, 0x11}, {instructions_key, 4, 0x08}}, 750000, core_count, 100);
    add_group_reads(workload, group, app);
    add_power_tracepoints(workload);
    add_trace_markers(workload);
    file.frame(workload.attributes_frame());
    file.frame(spe.attributes_frame());
    test::proc_frame_builder_t group_attributes;
    file.frame(group.add_attributes(group_attributes).frame());
    file.frame(test::proc_frame_builder_t().kallsyms(kernel_symbols).frame());
    file.frame(tracing_frame());
    file.frame(workload.tasks_frame());

    test::proc_frame_builder_t cpus;
    for (std::uint32_t cpu = 0; cpu < core_count; ++cpu) {
        cpus.online(0, cpu);
    }
    cpus.offline(5000000, 3).online(9000000, 3);
    file.frame(cpus.frame());

    file.frame(test::metadata_frame({{1, "example-board"}, {2, "example capture daemon"}}));
    file.frame(test::perf_sync_thread_frame(0, 200, 201, 24000000,
                                            {{1000000000, 24000000}, {1010000000, 24240000}}));
    for (const test::frame_t& frame : spe.aux_frames(256)) {
        file.frame(frame);
    }
    // The SPE event's records share the ring-buffer blocks of the workload's.
    std::vector<test::timed_perf_record_t> records = workload.records();
    records.insert(records.end(), spe.records().begin(), spe.records().end());
    for (const test::frame_t& frame : gpu_channel_frames()) {
        file.frame(frame);
    }
    file.frame(ftrace_text_channel_frame());
    for (const test::frame_t& frame : nevrix_channel_frames()) {
        file.frame(frame);
    }
    for (const test::frame_t& frame : ftrace_channel_frames()) {
        file.frame(frame);
    }
    file.frame(perfetto_channel_frame());
    file.frame(annotation_channel_frame());
    file.frame(test::time_ordered_perf_frame(records));
    for (const test::frame_t& frame : counter_frames()) {
        file.frame(frame);
    }

    capture.write_data_file(0, file);
}

}
