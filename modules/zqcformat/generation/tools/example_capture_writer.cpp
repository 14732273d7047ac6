#include "example_capture_writer.hpp"

#include "written_attributes.hpp"

#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_group_sampler.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/image_symbols.hpp"
#include "test_support/jitdump_writer.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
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

/// One image of the example, read back so that samples land in its functions.
class example_image_t {
public:
    example_image_t(const boost::filesystem::path& image, const test::workload_mapping_t& mapping)
        // The images are AArch64; binutils' objdump does not disassemble them.
        : path_(image), symbols_(image, "llvm-objdump-19"), bytes_(test::contents_of(image)), mapping_(mapping)
    {
    }

    /// An address delta bytes into the function.
    std::uint64_t in(const std::string& function, std::uint64_t delta = 0) const
    {
        return mapping_.start + symbols_.file_offset(function, delta);
    }

    /// The return address of the function's call number `call` (from 0): the instruction after
    /// its BL, as a call chain holds it.
    std::uint64_t after_call(const std::string& function, std::size_t call) const
    {
        const test::image_symbols_t::function_t& f = find(function);
        for (std::uint64_t delta = 0; delta + 4 <= f.size; delta += 4) {
            const std::uint64_t offset = symbols_.file_offset(function, delta);
            std::uint32_t word = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                word |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_.at(offset + i))) << (8 * i);
            }
            // BL: 100101 and a 26-bit word offset.
            if ((word & 0xfc000000U) == 0x94000000U && call-- == 0) {
                return mapping_.start + offset + 4;
            }
        }
        throw std::runtime_error(function + " makes too few calls");
    }

    /// The first address of the function whose innermost frame is the inlined function.
    std::uint64_t in_inlined(const std::string& function, const std::string& inlined) const
    {
        const test::image_symbols_t::function_t& f = find(function);
        std::vector<std::string> arguments = {"--inlines", "-e", path_.string()};
        for (std::uint64_t delta = 0; delta < f.size; delta += 4) {
            arguments.push_back("0x" + hex(f.address + delta));
        }
        // One block per address, blank-line separated; a block's first line is its innermost function.
        std::istringstream blocks(test::tool_output("llvm-symbolizer-19", arguments));
        std::uint64_t delta = 0;
        bool block_start = true;
        for (std::string line; std::getline(blocks, line);) {
            if (line.empty()) {
                block_start = true;
                delta += 4;
                continue;
            }
            if (block_start && line == inlined) {
                return in(function, delta);
            }
            block_start = false;
        }
        throw std::runtime_error(inlined + " is not inlined into " + function);
    }

private:
    const test::image_symbols_t::function_t& find(const std::string& function) const
    {
        for (const test::image_symbols_t::function_t& f : symbols_.functions()) {
            if (f.name == function) {
                return f;
            }
        }
        throw std::runtime_error("no function " + function + " in " + path_.string());
    }

    static std::string hex(std::uint64_t value)
    {
        std::ostringstream text;
        text << std::hex << value;
        return text.str();
    }

    boost::filesystem::path path_;
    test::image_symbols_t symbols_;
    std::string bytes_;
    test::workload_mapping_t mapping_;
};

/// The example's workload in perf clock time: example-app's main thread on CPU 0 maps its library
/// and starts example-tool (a process of its own on CPU 1, whose image the capture lacks) and a
/// helper thread that runs jitted code; its worker runs on CPU 2. The worker, the helper and the
/// tool exit; the main thread runs to the end.
void add_workload(test::perf_workload_writer_t& w, const example_image_t& app, const example_image_t& library)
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
void add_group_reads(test::perf_workload_writer_t& w, test::perf_group_sampler_t& group, const example_image_t& app)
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
    capture.write_descriptions(captured, {}, {}, events);
    for (const char* image : {"example-app", "libexample.so"}) {
        capture.write(std::string("images/") + image, test::contents_of(images_dir / image));
    }
    capture.write("jitdumps/jit-100.dump", jitdump_file());
    const example_image_t app(capture_dir / "images" / "example-app", app_text);
    const example_image_t library(capture_dir / "images" / "libexample.so", library_text);

    test::data_file_builder_t file;

    test::summary_frame_builder_t summary;
    summary.message({}).cores(core_count, 0xd05, "example-core");
    file.frame(summary.frame());

    test::perf_workload_writer_t workload(sampling_attribute(), side_band_attribute(), core_count);
    add_workload(workload, app, library);
    test::perf_group_sampler_t group({{cycles_key, 4, 0x11}, {instructions_key, 4, 0x08}}, 750000, core_count, 100);
    add_group_reads(workload, group, app);
    file.frame(workload.attributes_frame());
    test::proc_frame_builder_t group_attributes;
    file.frame(group.add_attributes(group_attributes).frame());
    file.frame(test::proc_frame_builder_t().kallsyms(kernel_symbols).frame());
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
    file.frame(workload.perf_frame());
    for (const test::frame_t& frame : counter_frames()) {
        file.frame(frame);
    }

    capture.write_data_file(0, file);
}

}
