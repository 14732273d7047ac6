/*
 * Generates binary ftrace benchmark data from a fixed cycle of scheduler, marker and idle records,
 * either as the pages of one CPU's channel or as a whole capture on disk. A per-CPU writer packs
 * the records into ring buffer pages and carries its clock and its place in the cycle from one
 * page to the next, so pages must be kept in the order they are taken. The capture path writes
 * descriptions, summary, formats and thread names first, then drains one such writer per CPU in
 * turn through a pending buffer.
 */
#include "ftrace2_bench_capture_writer.hpp"

#include "bench_data_files.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/ftrace_capture_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/ring_buffer_page_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <array>
#include <memory>

namespace corvane::tools {

namespace {

using f = test::ftrace_capture_t;

// In nanoseconds, so a cycle of six records spans 6 microseconds.
constexpr std::uint64_t record_interval = 1000;
constexpr std::size_t frame_size = 64 * 1024;
constexpr std::uint32_t app_process = 4000;
// cpu_idle reports leaving idle as state -1, which reads as this value in an unsigned 32-bit
// field.
constexpr std::uint32_t idle_exit = 0xffffffff;

const test::tracepoint_format_builder_t& switch_format()
{
    // Built once and shared: records are encoded with the same format object whose text goes into
    // the capture, so the two cannot drift apart.
    static const test::tracepoint_format_builder_t format = f::sched_switch();
    return format;
}

const test::tracepoint_format_builder_t& idle_format()
{
    static const test::tracepoint_format_builder_t format = f::cpu_idle();
    return format;
}

const test::tracepoint_format_builder_t& marker_format()
{
    static const test::tracepoint_format_builder_t format = test::print_format(566);
    return format;
}

std::uint32_t worker_of(std::uint32_t cpu)
{
    // CPU 0 gets thread 4001 and CPU 7 gets 4008, so no worker takes the process's own id of 4000.
    return app_process + 1 + cpu;
}

/// The six records of one cycle on the CPU, as their bytes; the cycle number names the slice.
std::array<std::string, 6> cycle_records(std::uint32_t cpu, std::uint64_t cycle)
{
    const auto worker = static_cast<std::int32_t>(worker_of(cpu));
    const auto switched = [](std::int32_t from, std::int32_t to) {
        // Pid 0 marks the idle task on either side of the switch. A worker leaves in state 1, an
        // interruptible sleep, while the idle task leaves in state 0, still runnable.
        return test::tracepoint_record_builder_t(switch_format(), from)
            .text("prev_comm", from == 0 ? "swapper" : "bench-worker")
            .set("prev_pid", static_cast<std::uint64_t>(from))
            .set("prev_state", from == 0 ? 0 : 1)
            .text("next_comm", to == 0 ? "swapper" : "bench-worker")
            .set("next_pid", static_cast<std::uint64_t>(to))
            .bytes();
    };
    const auto marker = [worker](const std::string& text) {
        return test::tracepoint_record_builder_t(marker_format(), worker).set("ip", 0xffff800008020000).text("buf", text + "\n").bytes();
    };
    const auto idle = [cpu](std::uint32_t state) {
        return test::tracepoint_record_builder_t(idle_format(), 0).set("state", state).set("cpu_id", cpu).bytes();
    };
    // The order is a contract with count(), which classifies a record by its index here. The slice
    // number wraps after 100 cycles, so cycle 142 yields slice_42.
    return {switched(0, worker),
            marker("B|" + std::to_string(app_process) + "|slice_" + std::to_string(cycle % 100)),
            marker("E|" + std::to_string(app_process)),
            switched(worker, 0),
            idle(1),
            idle(idle_exit)};
}

/// One CPU's channel as its pages grow.
class bench_channel_writer_t {
public:
    // The 7 ns offset per CPU keeps timestamps of different CPUs apart: CPU 3 starts at
    // 1'000'001'021, and steps of 1000 never bring it onto another CPU's time.
    explicit bench_channel_writer_t(std::uint32_t cpu) : cpu_(cpu), time_(ftrace2_bench_clock_base + 1000 + cpu * 7) {}

    /// The next page, full up to the records that fit.
    std::string next_page()
    {
        test::ring_buffer_page_writer_t page(time_);
        const test::ring_buffer_page_format_t layout;
        // The page's base time is the time of its first record, so that record has delta 0 and the
        // later ones 1000.
        std::uint32_t delta = 0;
        while (true) {
            if (next_ == records_.size()) {
                records_ = cycle_records(cpu_, cycle_++);
                next_ = 0;
            }
            const std::string& record = records_[next_];
            // A header word, the record in whole words.
            if (page.events().size() + 4 + (record.size() + 3) / 4 * 4 > layout.data_size) {
                // The record that did not fit stays at next_ and time_ already holds its time, so
                // it opens the next page with nothing lost. A 45-byte record, for instance, needs
                // 4 + 48 = 52 bytes.
                break;
            }
            page.record(delta, record);
            count(next_);
            ++next_;
            time_ += record_interval;
            delta = record_interval;
        }
        ++channel_.pages;
        std::string bytes = page.bytes();
        channel_.bytes += bytes.size();
        return bytes;
    }

    const ftrace2_bench_channel_t& channel() const noexcept { return channel_; }

private:
    void count(std::size_t index)
    {
        if (index == 0 || index == 3) {
            ++channel_.switches;
        } else if (index == 1 || index == 2) {
            ++channel_.prints;
        } else {
            ++channel_.idles;
        }
    }

    std::uint32_t cpu_;
    std::uint64_t time_;
    std::uint64_t cycle_ = 0;
    std::array<std::string, 6> records_;
    // Starts past the end so that the first next_page() builds cycle 0 before it reads a record.
    std::size_t next_ = records_.size();
    ftrace2_bench_channel_t channel_;
};

}

ftrace2_bench_channel_t write_ftrace2_bench_channel(std::uint32_t cpu, std::uint64_t size,
                                                   const std::function<void(const std::string&)>& append)
{
    bench_channel_writer_t writer(cpu);
    // Stops at the first page that reaches size: 10000 bytes take three pages of 4096, 12288 in
    // all, and size 0 takes none.
    while (writer.channel().bytes < size) {
        append(writer.next_page());
    }
    return writer.channel();
}

std::vector<std::string> ftrace2_bench_format_texts()
{
    // bench_formats() in the handler benchmark picks these texts by position, so a change of order
    // must be made there too.
    return {test::kernel_header_event_text(), test::kernel_header_page_text(), switch_format().text(),
            idle_format().text(), marker_format().text()};
}

std::uint64_t write_ftrace2_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.cores = ftrace2_bench_cpus;
    captured.body = f::counters_xml();
    test::counters_xml_t counters;
    counters.cpus.clear();
    for (std::uint32_t cpu = 0; cpu < ftrace2_bench_cpus; ++cpu) {
        counters.cpus.emplace_back(cpu, 0);
    }
    capture.write_descriptions(captured, {}, counters, {});

    bench_data_files_t files(capture);
    files.frame(test::summary_frame_at(static_cast<std::int64_t>(ftrace2_bench_clock_base), ftrace2_bench_cpus, 0xd05,
                                       "example-core"));
    test::proc_frame_builder_t tracing;
    tracing.ftrace_header_event(test::kernel_header_event_text()).ftrace_header_page(test::kernel_header_page_text());
    for (const auto* format : {&switch_format(), &idle_format(), &marker_format()}) {
        tracing.tracepoint_format(format->text());
    }
    files.frame(tracing.frame());
    test::proc_frame_builder_t tasks;
    tasks.comm(app_process, app_process, "/usr/bin/trace-bench", "trace-bench");
    for (std::uint32_t cpu = 0; cpu < ftrace2_bench_cpus; ++cpu) {
        tasks.comm(app_process, worker_of(cpu), "/usr/bin/trace-bench", "bench-worker");
    }
    files.frame(tasks.frame());

    // The channels take turns a frame at a time, so that their times advance together.
    std::vector<std::unique_ptr<bench_channel_writer_t>> writers;
    std::vector<std::string> pending;
    for (std::uint32_t cpu = 0; cpu < ftrace2_bench_cpus; ++cpu) {
        writers.push_back(std::make_unique<bench_channel_writer_t>(cpu));
        // The first line is seeded here and is not in the writer's byte count, so even size 0
        // gives a frame per CPU.
        pending.push_back(test::channel_stream("FTRACE 2", {}));
    }
    std::uint64_t written = 0;
    bool more = true;
    while (more) {
        more = false;
        for (std::uint32_t cpu = 0; cpu < ftrace2_bench_cpus; ++cpu) {
            std::string& bytes = pending[cpu];
            while (bytes.size() < frame_size && writers[cpu]->channel().bytes < size) {
                bytes += writers[cpu]->next_page();
            }
            const std::size_t taken = std::min(bytes.size(), frame_size);
            if (taken == 0) {
                continue;
            }
            files.frame(test::external_frame_builder_t().data(static_cast<std::int32_t>(3 + cpu), bytes.substr(0, taken)).frame());
            written += taken;
            // Bytes beyond 64 KiB wait for this CPU's next turn. The first line shifts the pages
            // against the frames, so a page can be split across two frames.
            bytes.erase(0, taken);
            more = true;
        }
    }
    files.close();
    return written;
}

}
