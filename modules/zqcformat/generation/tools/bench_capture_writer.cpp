/*
 * Generates three kinds of synthetic capture directories and parses the byte sizes that set how
 * large they get. Each writer puts down the XML descriptions first, then streams frames through
 * one bench_data_files_t: the summary, the attributes that later records refer to, then rounds of
 * data until the requested size is reached. The size is tested only between rounds, so a capture
 * can exceed it by part of a round. Random values come from generators with fixed seeds, so
 * adding, removing or reordering a draw changes all the bytes that follow it.
 */
#include "bench_capture_writer.hpp"

#include "bench_data_files.hpp"
#include "written_attributes.hpp"

#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/counter_description_builders.hpp"
#include "test_support/capture/perf_group_sampler.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/spe_packet_builder.hpp"
#include "test_support/capture/spe_workload_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <array>
#include <charconv>
#include <random>
#include <stdexcept>
#include <vector>

namespace corvane::tools {

namespace {

namespace abi = test::perf_abi;

constexpr std::uint32_t cpu_count = 8;
// Estimated bytes at which one CPU's block is closed; the record that reaches the target still
// belongs to the block.
constexpr std::size_t block_target = 8 * 1024;
constexpr std::uint64_t start_time = 1000000000;
constexpr std::uint32_t process_count = 8;
// Process ids lie 100 apart and thread ids count up from the process id, so this must stay at 100
// or below to keep thread ids unique. Process 3 has pid 1300 and threads 1300 to 1307.
constexpr std::uint32_t threads_per_process = 8;

// Event ids are per CPU, and the two ranges stay apart while there are at most 1000 CPUs: CPU 3
// samples under 1003 and reports side-band records under 2003.
std::uint64_t sampling_id(std::uint32_t cpu)
{
    return 1000 + cpu;
}

std::uint64_t side_band_id(std::uint32_t cpu)
{
    return 2000 + cpu;
}

/// The benchmark's processes and their threads by name; with `map_text`, each process maps its
/// program's text.
test::frame_t tasks_frame(bool map_text)
{
    test::proc_frame_builder_t tasks;
    for (std::uint32_t process = 0; process < process_count; ++process) {
        const std::uint32_t pid = 1000 + process * 100;
        const std::string image = "/usr/bin/bench-app-" + std::to_string(process);
        tasks.comm(pid, pid, image, "bench-app");
        if (map_text) {
            // The mapping is 0x100000 bytes long and covers exactly the range from which the SPE
            // writer draws its program counters.
            tasks.memmap(pid, pid, "aaaab0000000-aaaab0100000 r-xp 00000000 fe:01 1001 " + image + "\n");
        }
        // Starts at 1 because the main thread, whose tid equals the pid, has been named above.
        for (std::uint32_t thread = 1; thread < threads_per_process; ++thread) {
            tasks.comm(pid, pid + thread, "", "bench-worker");
        }
    }
    return tasks.frame();
}

/// The records of the benchmark, one CPU's block at a time, in a fixed pseudo-random mix.
class record_mix_t {
public:
    // Every CPU's clock starts at the time the summary frame gives, so no record is older than the
    // capture.
    record_mix_t() : sampling_(sampling_attribute()), side_band_(side_band_attribute()) { times_.fill(start_time); }

    std::vector<test::perf_record_t> block(std::uint32_t cpu)
    {
        std::vector<test::perf_record_t> records;
        std::size_t bytes = 0;
        // Counts 4 bytes per word, so a block ends once its records hold 2048 words (2048 * 4 =
        // 8192).
        while (bytes < block_target) {
            records.push_back(next(cpu));
            bytes += records.back().words.size() * 4; // packed words take about half their size
        }
        return records;
    }

private:
    test::perf_record_t next(std::uint32_t cpu)
    {
        // Advances only this CPU's clock, by 20,000 to 249,999 ns. The step is never zero, so
        // times strictly increase within a CPU, while different CPUs drift apart.
        times_[cpu] += 20000 + random_() % 230000;
        const std::uint32_t process = static_cast<std::uint32_t>(random_() % process_count);
        const std::uint32_t pid = 1000 + process * 100;
        const std::uint32_t tid = pid + static_cast<std::uint32_t>(random_() % threads_per_process);
        // Carries the side-band event's id, as it is passed only with side-band records; a sample
        // sets the sampling id itself.
        test::sample_id_t id{pid, tid, times_[cpu], side_band_id(cpu), 0, cpu, 0};
        const auto roll = random_() % 100;
        // One roll from 0 to 99 picks the record type: 88% samples, 6% context switches, 3% mmaps,
        // 2% comms and 1% forks or exits. The thresholds are cumulative, so changing one also
        // changes the share of the next type.
        if (roll < 88) {
            test::sample_t sample;
            sample.id = sampling_id(cpu);
            sample.ip = 0xaaaab0000000ULL + (random_() % 0x100000);
            sample.pid = pid;
            sample.tid = tid;
            sample.time = times_[cpu];
            sample.cpu = cpu;
            sample.period = 1000000;
            const std::size_t depth = 8 + random_() % 25;
            // The context marker comes before the addresses it applies to, so a chain has one
            // entry more than its 8 to 32 frames.
            sample.callchain.push_back(abi::context_user);
            for (std::size_t i = 0; i < depth; ++i) {
                sample.callchain.push_back(0xaaaab0000000ULL + (random_() % 0x100000));
            }
            return sampling_.sample(sample);
        }
        if (roll < 94) {
            // The roll is 88 to 93 here, so its parity splits the switches evenly: 88, 90 and 92
            // switch out, the odd ones switch in.
            const auto misc = static_cast<std::uint16_t>((roll % 2) == 0 ? abi::misc_switch_out : 0);
            return side_band_.switch_cpu_wide(pid + 1, tid + 1, id, misc);
        }
        if (roll < 97) {
            // The roll is 94 to 96, which gives three library names. Start addresses are 0x100000
            // apart but each mapping is 0x150000 long, so mappings in neighbouring slots overlap.
            test::mmap2_t mmap{pid, tid, 0xffff90000000ULL + (random_() % 64) * 0x100000, 0x150000, 0, 254, 1,
                               2345 + random_() % 100, 0, 5, 2, "/usr/lib/libexample-" + std::to_string(roll) + ".so"};
            return side_band_.mmap2(mmap, id);
        }
        if (roll < 99) {
            return side_band_.comm({pid, tid, "bench-worker-" + std::to_string(tid % 100)}, id);
        }
        test::task_t task{pid, pid, tid, pid, times_[cpu]};
        // Only a roll of 99 gets here, and a further draw chooses between fork and exit.
        return (random_() % 2) == 0 ? side_band_.fork(task, id) : side_band_.exit(task, id);
    }

    // One builder per attribute, made from the same attributes that write_bench_capture puts in
    // the capture; the two must agree, or the records would not match their description.
    test::perf_record_builder_t sampling_;
    test::perf_record_builder_t side_band_;
    std::array<std::uint64_t, cpu_count> times_{};
    // The C++ standard fixes this engine's output for a given seed. Reducing it with % instead of
    // a library distribution keeps the values the same on every standard library.
    std::mt19937_64 random_{20261215};
};

}

std::optional<std::uint64_t> parse_byte_size(const std::string& text)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // Stops at the first character that is not a digit, so "64KiB" gives 64 and leaves rest at the
    // "K". Signs and leading blanks are not accepted.
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest == text.data()) {
        return std::nullopt;
    }
    // The whole remainder must be a known unit, matched by case, so "1 GiB" and "1gib" both give
    // none. An empty unit means plain bytes.
    const std::string unit(rest, end);
    unsigned shift = 0;
    if (unit == "KiB") {
        shift = 10;
    } else if (unit == "MiB") {
        shift = 20;
    } else if (unit == "GiB") {
        shift = 30;
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    // Rejects values whose high bits the shift would drop. For GiB the largest accepted number is
    // 2^34 - 1.
    if (value > (~std::uint64_t{0} >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

void write_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.target_name = "bench-board";
    captured.cores = cpu_count;
    test::counters_xml_t counters;
    // Empties the list first so that it ends up with exactly the CPUs added below.
    counters.cpus.clear();
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        counters.cpus.emplace_back(static_cast<std::int32_t>(cpu), 0);
    }
    capture.write_descriptions(captured, {}, counters, {});

    bench_data_files_t files(capture);
    test::summary_message_t message;
    message.monotonic_time = static_cast<std::int64_t>(start_time);
    message.clock_monotonic_start = static_cast<std::int64_t>(start_time);
    test::summary_frame_builder_t summary;
    summary.message(message).cores(cpu_count, 0xd05, "example-core");
    files.frame(summary.frame());

    // Ties each event id to the key of its attribute, 1 for sampling and 2 for side-band, as given
    // to pea() below. CPU 0 adds {1000, 1} and {2000, 2}.
    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        ids.emplace_back(sampling_id(cpu), 1);
        ids.emplace_back(side_band_id(cpu), 2);
    }
    files.frame(test::proc_frame_builder_t().pea(sampling_attribute(), 1).pea(side_band_attribute(), 2).keys(ids).frame());

    record_mix_t mix;
    std::uint64_t written = 0;
    // Each round is one frame with a block from every CPU. Only these payloads count towards the
    // size, not the summary, the attributes or the length prefixes.
    while (written < size) {
        test::perf_data_frame_builder_t frame;
        for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
            frame.block(cpu, mix.block(cpu));
        }
        const test::frame_t payload = frame.frame();
        files.frame(payload);
        written += payload.payload.size();
    }
    // Closing here lets a failed final flush throw; the stream's destructor would swallow it.
    files.close();
}

void write_counter_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    constexpr std::uint32_t counter_count = 20;
    // Counters take keys 10 to 29, the group's events 30 to 33 and the metrics 40 and 41. More
    // than 20 counters would run into the group's keys.
    constexpr std::int32_t first_key = 10;
    // The group's events by attribute key (cycles leads and samples), and the metrics over them.
    enum : std::int32_t { cycles = 30, instructions, l1d, l1d_refills };
    // Leaves out the cycles event, which is added to each metric separately because its last
    // argument differs.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> metric_events = {
        {0x08, instructions}, {0x04, l1d}, {0x03, l1d_refills}};
    struct metric_t {
        std::uint32_t key;
        std::string counter;
        std::string name;
    };
    const std::vector<metric_t> metrics = {{40, "Bench_metric_ipc", "IPC"},
                                           {41, "Bench_metric_l1d_cache_miss_ratio", "L1D miss ratio"}};
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.target_name = "bench-board";
    captured.cores = cpu_count;
    test::events_xml_t events;
    events.body = "<category name='Bench' per_cpu='yes'>";
    captured.body = "<counters>";
    for (std::uint32_t i = 0; i < counter_count; ++i) {
        const std::string name = "Bench_c" + std::to_string(i);
        std::array<char, 8> code{};
        const auto end = std::to_chars(code.data(), code.data() + code.size(), 0x10 + i, 16).ptr;
        // to_chars writes no terminating zero, so the text is bounded by the returned end. Codes
        // run from 0x10 to 0x23; i = 10 gives 0x1a.
        events.body += "<event counter='" + name + "' event='0x" + std::string(code.data(), end) + "' title='Bench' name='C" +
                       std::to_string(i) + "'/>";
        // The counter name links this key to the event above, so both must be built from the same
        // string.
        captured.body += "<counter key='" + std::to_string(first_key + static_cast<std::int32_t>(i)) + "' counter='" + name + "'/>";
    }
    for (const metric_t& m : metrics) {
        test::counter_xml_t metric;
        metric.key = m.key;
        metric.counter = m.counter;
        metric.title = "CPU";
        metric.name = m.name;
        metric.metric = true;
        // The metrics go into the same counters element, which is why its closing tag is added
        // only after this loop.
        captured.body += metric.text();
    }
    events.body += "</category>";
    captured.body += "</counters>";
    test::counters_xml_t counters;
    counters.cpus.clear();
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        counters.cpus.emplace_back(static_cast<std::int32_t>(cpu), 0);
    }
    capture.write_descriptions(captured, {}, counters, events);

    bench_data_files_t files(capture);
    test::summary_message_t message;
    message.monotonic_time = static_cast<std::int64_t>(start_time);
    message.clock_monotonic_start = static_cast<std::int64_t>(start_time);
    test::summary_frame_builder_t summary;
    summary.message(message).cores(cpu_count, 0xd05, "example-core");
    files.frame(summary.frame());

    // The group reads every event with each sample of its leader; the capture names which
    // metrics each event feeds, the leader as their cycles.
    test::perf_group_sampler_t group({{cycles, 4, 0x11}, {instructions, 4, 0x08}, {l1d, 4, 0x04}, {l1d_refills, 4, 0x03}},
                                     1'000'000, cpu_count, 3000);
    test::proc_frame_builder_t group_attributes;
    group.add_attributes(group_attributes);
    // Links both metrics to all four group events, using the keys the group was built with.
    for (const metric_t& metric : metrics) {
        const auto metric_key = static_cast<std::int32_t>(metric.key);
        group_attributes.metric_event_key(metric_key, 0x11, cycles, 1);
        for (const auto& [code, key] : metric_events) {
            group_attributes.metric_event_key(metric_key, code, key, 0);
        }
    }
    files.frame(group_attributes.frame());
    files.frame(tasks_frame(false));

    // One millisecond at a time: each CPU's group-read sample within it, then a frame of the
    // time and each CPU's readings at its end.
    std::mt19937_64 random{20261215};
    // A generator of its own for the samples, so that a change to their draws leaves the counter
    // readings as they were.
    std::mt19937_64 sampling{20261216};
    std::uint64_t written = 0;
    // t is the end of the current millisecond, counted from the start time.
    for (std::int64_t t = 1'000'000; written < size; t += 1'000'000) {
        test::perf_data_frame_builder_t samples;
        for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
            // Gives each CPU its own 100,000 ns slot within the millisecond. In the first round
            // CPU 3 samples between 1,000,300,000 and 1,000,399,999, and even CPU 7 stays ahead of
            // the reading at the end.
            const auto time = start_time + static_cast<std::uint64_t>(t) - 1'000'000 + 100'000 * cpu + sampling() % 100'000;
            const std::uint32_t pid = 1000 + static_cast<std::uint32_t>(sampling() % process_count) * 100;
            const std::uint32_t tid = pid + static_cast<std::uint32_t>(sampling() % threads_per_process);
            std::vector<std::uint64_t> chain = {abi::context_user};
            const std::size_t depth = 4 + sampling() % 13;
            for (std::size_t i = 0; i < depth; ++i) {
                chain.push_back(0xaaaab0000000ULL + (sampling() % 0x100000));
            }
            // The four values follow the order of the group's events. A count of 960,000 cycles
            // gives 480,000 to 1,439,999 instructions, 120,000 l1d and 15,000 l1d_refills, so the
            // miss ratio stays near 1/8.
            const std::uint64_t counted = 900'000 + sampling() % 200'000;
            samples.block(cpu, {group.sample(time, cpu, pid, tid, chain,
                                             {counted, counted / 2 + sampling() % counted, counted / 8, counted / 64})});
        }
        const test::frame_t sample_payload = samples.frame();
        files.frame(sample_payload);
        written += sample_payload.payload.size();

        test::block_counter_frame_builder_t frame(0);
        frame.monotonic_delta_time(t);
        for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
            frame.core(cpu);
            for (std::uint32_t i = 0; i < counter_count; ++i) {
                frame.record(first_key + static_cast<std::int32_t>(i), static_cast<std::int64_t>(random() % 2'000'000));
            }
        }
        const test::frame_t payload = frame.frame();
        files.frame(payload);
        written += payload.payload.size();
    }
    files.close();
}

std::uint64_t write_spe_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    // With records at 1,000 ns steps strictly inside a 2,000,000 ns round, each CPU gets 1,999
    // records, or 127,936 bytes at 64 bytes each.
    constexpr std::uint64_t record_spacing = 1'000;
    constexpr std::uint64_t round_length = 2'000'000;
    constexpr std::size_t record_size = 64;
    constexpr std::size_t aux_piece = 64 * 1024;
    constexpr std::uint64_t text_start = 0xaaaab0000000ULL;
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.target_name = "bench-board";
    captured.cores = cpu_count;
    captured.body = "<counters>" + test::spe_workload_writer_t::captured_spe("bench_spe") + "</counters>\n";
    test::events_xml_t events;
    events.body = test::spe_workload_writer_t::events_body("bench_spe", "Bench SPE");
    test::counters_xml_t one_cluster;
    one_cluster.cpus.resize(cpu_count);
    for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
        one_cluster.cpus[cpu] = {static_cast<std::int32_t>(cpu), 0};
    }
    capture.write_descriptions(captured, {}, one_cluster, events);

    bench_data_files_t files(capture);
    // The summary below uses a default message, so its built-in time has to equal the start time
    // used for the SPE data. This stops the run if that default ever changes.
    if (test::summary_message_t{}.monotonic_time != static_cast<std::int64_t>(start_time)) {
        throw std::logic_error("the summary's clocks must read the start time");
    }
    files.frame(test::summary_frame_builder_t().message({}).cores(cpu_count, 0xd05, "example-core").frame());

    test::spe_workload_writer_t spe(cpu_count, start_time);
    files.frame(spe.attributes_frame());
    // Each process maps its program's text, where its samples lie.
    files.frame(tasks_frame(true));
    files.frame(spe.sync_frame());

    std::mt19937_64 random{20261215};
    std::uint64_t time = start_time;
    // Only AUX bytes count towards the size; the perf frames written beside them do not.
    while (spe.aux_bytes() < size) {
        for (std::uint32_t cpu = 0; cpu < cpu_count; ++cpu) {
            const auto process = static_cast<std::uint32_t>(random() % process_count);
            const std::uint32_t pid = 1000 + process * 100;
            const test::workload_task_t task{pid, pid + static_cast<std::uint32_t>(random() % threads_per_process)};
            spe.switch_in(time, cpu, task);
            test::spe_packet_builder_t packets;
            // The first record comes one step after the switch-in and the last one before the
            // switch-out, so all of them fall while the task is on the CPU.
            for (std::uint64_t at = time + record_spacing; at < time + round_length; at += record_spacing) {
                const std::size_t start = packets.bytes().size();
                test::spe_record_fields_t f;
                // Multiples of 4 match the size of A64 instructions, and 0x40000 of them fill the
                // mapped 0x100000 bytes.
                f.pc = text_start + (random() % 0x40000) * 4;
                f.total_latency = static_cast<std::uint16_t>(10 + random() % 500);
                f.issue_latency = static_cast<std::uint16_t>(random() % 10);
                f.translation_latency = static_cast<std::uint16_t>(random() % 10);
                f.events = random() & 0xffff;
                f.operation_class = static_cast<unsigned>(random() % 3);
                f.subclass = static_cast<std::uint8_t>(random() % 16);
                // Only operation class 1, about a third of the records, gets a data source, and
                // only then is this extra number drawn.
                if (f.operation_class == 1) {
                    f.data_source = static_cast<std::uint16_t>(random() % 16);
                }
                f.context_id = task.tid;
                packets.address(0xffff00000000ULL + random() % 0x100000000ULL, 2).record(f, spe.timer_count(at));
                // The builder holds all records of this CPU's round, so the length is measured
                // from start. A 50-byte record gets 14 bytes of padding; min keeps a longer one
                // from wrapping the unsigned subtraction.
                packets.padding(record_size - std::min(record_size, packets.bytes().size() - start));
            }
            // The AUX record and the switch-out lie 1 ns before the round's end, ahead of the next
            // switch-in on the same CPU.
            spe.aux(time + round_length - 1, cpu, task, packets.bytes());
            spe.switch_out(time + round_length - 1, cpu, task);
        }
        time += round_length;
        auto [aux, perf] = spe.take_frames(aux_piece);
        for (const test::frame_t& frame : aux) {
            files.frame(frame);
        }
        files.frame(perf);
    }
    files.close();
    return spe.aux_bytes();
}

}
