#include "example_capture_writer.hpp"

#include "written_attributes.hpp"

#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <cstdint>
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

const test::workload_mapping_t app_text{0xaaaab0000000, 0x1000, 0, "/usr/bin/example-app"};
const test::workload_mapping_t libc_text{0xffff90000000, 0x150000, 0, "/usr/lib/libc.so.6"};
const test::workload_mapping_t library_text{0xffff91000000, 0x10000, 0, "/usr/lib/libexample.so"};
const test::workload_mapping_t tool_text{0xaaaac0000000, 0x2000, 0, "/usr/bin/example-tool"};

constexpr test::workload_task_t idle{0, 0};
constexpr test::workload_task_t app_main{100, 100};
constexpr test::workload_task_t app_worker{100, 101};
constexpr test::workload_task_t app_helper{100, 102};
constexpr test::workload_task_t tool{110, 110};

/// The example's workload in perf clock time: example-app's main thread on CPU 0 maps a library
/// and starts example-tool (a process of its own on CPU 1) and a helper thread; its worker runs
/// on CPU 2. The worker, the helper and the tool exit; the main thread runs to the end.
void add_workload(test::perf_workload_writer_t& w)
{
    w.running_process(100, app_text.path, "example-app", {app_text, libc_text})
        .running_thread(app_worker, "example-worker")
        .kernel_thread(2, "kthreadd")
        .kernel_thread(31, "kworker/0:1");

    w.context_switch(1000500000, 0, idle, app_main);
    w.mmap(1001200000, 0, app_main, library_text);
    for (std::uint64_t k = 0; k < 12; ++k) {
        const std::uint64_t leaf = k < 4 ? libc_text.start + 0x12340 : library_text.start + 0x840;
        w.sample(1001000000 + k * 250000, 0, app_main, {}, {leaf, 0xaaaab0000480, 0xaaaab0000210, 0xaaaab0000100});
    }
    w.fork(1002000000, 0, app_main, tool);
    w.fork(1003900000, 0, app_main, app_helper);
    w.context_switch(1004000000, 0, app_main, app_helper);
    w.rename(1004000100, 0, app_helper, "example-helper");
    for (std::uint64_t k = 0; k < 6; ++k) {
        w.sample(1004250000 + k * 250000, 0, app_helper, {}, {0xaaaab0000c40, 0xaaaab0000100});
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
        w.sample(1001100000 + k * 300000, 2, app_worker, {}, {0xaaaab0000a00, 0xaaaab0000300});
    }
    w.exit(1004500000, 2, app_worker);
    w.context_switch(1004600000, 2, app_worker, idle);
}

}

void write_example_capture(const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    capture.write_descriptions();

    test::data_file_builder_t file;

    test::summary_frame_builder_t summary;
    summary.message({}).cores(core_count, 0xd05, "example-core");
    file.frame(summary.frame());

    test::perf_workload_writer_t workload(sampling_attribute(), side_band_attribute(), core_count);
    add_workload(workload);
    file.frame(workload.attributes_frame());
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

    capture.write_data_file(0, file);
}

}
