#include "example_capture_writer.hpp"

#include "written_attributes.hpp"

#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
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

constexpr const char* app_maps =
    "aaaab0000000-aaaab0001000 r-xp 00000000 fe:01 1234 /usr/bin/example-app\n"
    "aaaab0010000-aaaab0011000 rw-p 00000000 fe:01 1234 /usr/bin/example-app\n"
    "ffff90000000-ffff90150000 r-xp 00000000 fe:01 2345 /usr/lib/libc.so.6\n"
    "fffff0000000-fffff0021000 rw-p 00000000 00:00 0 [stack]\n";

}

void write_example_capture(const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    capture.write_descriptions();

    test::data_file_builder_t file;

    test::summary_frame_builder_t summary;
    summary.message({});
    for (std::uint32_t cpu = 0; cpu < core_count; ++cpu) {
        summary.core(cpu, 0xd05, "example-core");
    }
    file.frame(summary.frame());

    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    for (std::uint32_t cpu = 0; cpu < core_count; ++cpu) {
        ids.emplace_back(11 + cpu, 1);
        ids.emplace_back(21 + cpu, 2);
    }
    file.frame(test::proc_frame_builder_t().pea(sampling_attribute(), 1).pea(side_band_attribute(), 2).keys(ids).frame());
    file.frame(test::proc_frame_builder_t().kallsyms(kernel_symbols).frame());

    test::proc_frame_builder_t threads;
    threads.comm(100, 100, "/usr/bin/example-app", "example-app").comm(100, 101, "", "example-worker");
    threads.memmap(100, 100, app_maps);
    file.frame(threads.frame());

    test::proc_frame_builder_t cpus;
    for (std::uint32_t cpu = 0; cpu < core_count; ++cpu) {
        cpus.online(0, cpu);
    }
    cpus.offline(5000000, 3).online(9000000, 3);
    file.frame(cpus.frame());

    file.frame(test::metadata_frame({{1, "example-board"}, {2, "example capture daemon"}}));
    file.frame(test::perf_sync_thread_frame(0, 200, 201, 24000000,
                                            {{1000000000, 24000000}, {1010000000, 24240000}}));

    capture.write_data_file(0, file);
}

}
