/*
 * Writes a small, fixed capture of threads that run in user space, in the kernel and in a kernel
 * module on two CPUs, and returns what a reader should find in it. The events are scripted by hand
 * into a perf workload writer, one CPU after the other, and its frames are then put into a single
 * data file together with the summary, the kernel symbols and the CPU states. Symbols, sample
 * addresses, event times and expected counts depend on each other and have to be changed together.
 */
#include "kernel_workload_capture_writer.hpp"

#include "written_attributes.hpp"

#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_workload_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

namespace corvane::tools {

namespace {

constexpr std::uint32_t cpu_count = 2;

// Made for this capture: a kernel image and one module, in kallsyms order.
constexpr const char* kernel_symbols = "ffffffc008000000 T _text\n"
                                       "ffffffc008010000 T fixture_syscall_entry\n"
                                       "ffffffc008010800 T fixture_schedule\n"
                                       "ffffffc008011000 t fixture_copy_page\n"
                                       "ffffffc008012000 T fixture_worker_loop\n"
                                       "ffffffc008a00000 D fixture_data\n"
                                       "ffffffc001000000 t fixture_driver_poll\t[fixture_driver]\n"
                                       "ffffffc001000400 T fixture_driver_read\t[fixture_driver]\n";

// Each address lies inside the symbol it is named after: in_syscall_entry is 0x10 past
// fixture_syscall_entry, and in_driver_read is 0x80 past fixture_driver_read in the module. Moving
// a symbol means moving its address here.
constexpr std::uint64_t in_syscall_entry = 0xffffffc008010010;
constexpr std::uint64_t in_schedule = 0xffffffc008010840;
constexpr std::uint64_t in_copy_page = 0xffffffc008011100;
constexpr std::uint64_t in_worker_loop = 0xffffffc008012040;
constexpr std::uint64_t in_driver_read = 0xffffffc001000480;

// User addresses in the samples lie inside these mappings; 0x555500001200, for instance, is 0x1200
// past the start of the server's.
const test::workload_mapping_t server_text{0x555500000000, 0x4000, 0x1000, "/opt/fixture/bin/fixture-server"};
const test::workload_mapping_t client_text{0x555600000000, 0x2000, 0, "/opt/fixture/bin/fixture-client"};

constexpr test::workload_task_t idle{0, 0};
constexpr test::workload_task_t kthreadd{2, 2};
constexpr test::workload_task_t kworker{40, 40};
constexpr test::workload_task_t server{300, 300};
// The readers share the server's process id 300 and are therefore threads of it, while the client
// has a process of its own.
constexpr test::workload_task_t reader_a{300, 301};
constexpr test::workload_task_t reader_b{300, 302};
constexpr test::workload_task_t client{310, 310};

test::pea_t kernel_sampling_attribute()
{
    test::pea_t attr = sampling_attribute();
    // Clears only this bit; with it set, perf would leave out the kernel samples that this capture
    // is about.
    attr.flag_bits &= ~test::perf_abi::flag_exclude_kernel;
    return attr;
}

}

kernel_workload_t write_kernel_workload_capture(const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.cores = cpu_count;
    test::counters_xml_t counters;
    // Drops the default entries so that the list holds exactly one for each of the two CPUs.
    counters.cpus.clear();
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        counters.cpus.emplace_back(static_cast<std::int32_t>(cpu), 0);
    }
    capture.write_descriptions(captured, {}, counters, {});

    test::perf_workload_writer_t w(kernel_sampling_attribute(), side_band_attribute(), cpu_count);
    // The server and kthreadd exist before the first event, so they are declared here; the other
    // tasks appear through fork events.
    w.running_process(server.pid, server_text.path, "fixture-server", {server_text})
        .kernel_thread(kthreadd.pid, "kthreadd");

    kernel_workload_t what;
    what.kernel_functions = {"fixture_syscall_entry", "fixture_schedule", "fixture_copy_page", "fixture_worker_loop"};
    what.module = "fixture_driver";

    // CPU 0: the server starts two readers, then a client process; the readers read through the
    // driver in turn and exit.
    const std::uint64_t t0 = 1000000000;
    w.context_switch(t0 + 100000, 0, idle, server);
    w.fork(t0 + 200000, 0, server, reader_a);
    w.fork(t0 + 250000, 0, server, reader_b);
    w.fork(t0 + 300000, 0, server, client);
    for (std::uint64_t k = 0; k < 4; ++k) {
        // Kernel addresses come first and user addresses second, each list with the innermost
        // frame at the front. All samples fall between the switches that bring their thread onto
        // the CPU and take it off.
        w.sample(t0 + 400000 + k * 100000, 0, server, {in_schedule, in_syscall_entry}, {0x555500000800, 0x555500000100});
    }
    w.context_switch(t0 + 1000000, 0, server, reader_a);
    for (std::uint64_t k = 0; k < 5; ++k) {
        w.sample(t0 + 1100000 + k * 100000, 0, reader_a, {in_copy_page, in_driver_read, in_syscall_entry},
                 {0x555500001200, 0x555500000900});
    }
    // The exit and the switch away have the same time, so the order of the calls is what puts the
    // exit first.
    w.exit(t0 + 1700000, 0, reader_a);
    w.context_switch(t0 + 1700000, 0, reader_a, reader_b);
    for (std::uint64_t k = 0; k < 5; ++k) {
        w.sample(t0 + 1800000 + k * 100000, 0, reader_b, {in_driver_read, in_syscall_entry}, {0x555500001200});
    }
    w.exit(t0 + 2400000, 0, reader_b);
    w.context_switch(t0 + 2400000, 0, reader_b, server);
    for (std::uint64_t k = 0; k < 3; ++k) {
        // No kernel addresses, so these three count as samples but not as kernel samples.
        w.sample(t0 + 2500000 + k * 100000, 0, server, {}, {0x555500000840, 0x555500000100});
    }

    // CPU 1: the client runs a program of its own; kthreadd forks a worker that runs in the kernel.
    w.context_switch(t0 + 350000, 1, idle, client);
    // The times step back here because CPU 1 runs alongside CPU 0; they ascend only within one
    // CPU. The client was forked on CPU 0 at t0 + 300000, before it runs here. The exec comes
    // before the mapping because it replaces the address space, and both come before the first
    // sample.
    w.exec(t0 + 360000, 1, client, "fixture-client");
    w.mmap(t0 + 370000, 1, client, client_text);
    for (std::uint64_t k = 0; k < 4; ++k) {
        w.sample(t0 + 400000 + k * 100000, 1, client, {in_syscall_entry}, {0x555600000400, 0x555600000080});
    }
    w.exit(t0 + 900000, 1, client);
    w.context_switch(t0 + 900000, 1, client, kthreadd);
    // kthreadd has to be on the CPU to fork, hence the switch to it 50000 ns earlier.
    w.fork(t0 + 950000, 1, kthreadd, kworker);
    w.context_switch(t0 + 1000000, 1, kthreadd, kworker);
    w.rename(t0 + 1000100, 1, kworker, "kworker/1:2");
    for (std::uint64_t k = 0; k < 6; ++k) {
        w.sample(t0 + 1100000 + k * 100000, 1, kworker, {in_worker_loop, in_schedule}, {});
    }
    w.context_switch(t0 + 1800000, 1, kworker, idle);

    what.samples = w.sample_count();
    // The loops above with kernel addresses, in order: server, reader_a, reader_b, client and
    // kworker, 24 of the 27 samples. A change to one of their counts must be repeated here.
    what.kernel_samples = 4 + 5 + 5 + 4 + 6;

    test::data_file_builder_t file;
    test::summary_message_t message;
    // Both clock values equal t0, the base of all event times, so every event lies after the start
    // of the capture.
    message.monotonic_time = static_cast<std::int64_t>(t0);
    message.clock_monotonic_start = static_cast<std::int64_t>(t0);
    test::summary_frame_builder_t summary;
    summary.message(message).cores(cpu_count, 0xd05, "fixture-core");
    file.frame(summary.frame());
    // The attributes go before the perf records, since those can only be decoded with them.
    file.frame(w.attributes_frame());
    file.frame(test::proc_frame_builder_t().kallsyms(kernel_symbols).frame());
    file.frame(w.tasks_frame());
    test::proc_frame_builder_t cpus;
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        cpus.online(0, cpu);
    }
    file.frame(cpus.frame());
    file.frame(w.perf_frame());
    capture.write_data_file(0, file);
    return what;
}

}
