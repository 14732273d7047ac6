/*
 * Builds a repeatable stream of GPU driver messages and counter packets, either for a caller's
 * callback or as a whole capture on disk. One set-up step names the API calls, kernels, queue and
 * job slots; each round then adds one millisecond of work that refers to them, so set-up must come
 * first. Messages gather in two timelines, user space and kernel driver, which are drained into a
 * packet writer and handed on after every round. Identifiers, times and counter values are all
 * computed from the round number, so equal sizes give equal bytes.
 */
#include "gpu_bench_capture_writer.hpp"

#include "bench_data_files.hpp"

#include "test_support/capture/gpu_counter_descriptions.hpp"
#include "test_support/capture/gpu_driver_messages.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"
#include "test_support/capture_writer.hpp"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools {

namespace {

constexpr std::uint64_t start_time = gpu_bench_clock_base;
// In nanoseconds: a round is one millisecond, and 1000 rounds make the one second that a context
// lives.
constexpr std::uint64_t round_length = 1'000'000;
constexpr std::uint64_t rounds_per_context = 1000;
constexpr std::uint32_t app_process = 3000;
constexpr std::uint32_t app_thread = 3001;
constexpr std::uint32_t first_hardware_key = 40;
constexpr std::uint32_t first_job_slot_key = 50;
// The position in this array ties the counters together: entry i has key 40 + i in the
// descriptions and id i + 1 in the channel's packets. The job slot keys start at 50, which leaves
// room for ten events here.
constexpr std::array<const char*, 4> hardware_events = {"GPU_ACTIVE", "JS0_JOBS", "JS1_JOBS", "L2_READS"};
constexpr std::uint64_t kernel_count = 8;
constexpr std::uint64_t commands_per_round = gpu_bench_commands_per_round;
constexpr std::uint64_t cl_context = 0x5500aa10;
constexpr std::uint64_t queue = 0x9100;
constexpr std::uint64_t slot_ids[] = {0x1000, 0x1001, 0x1002};

// These two values index the stream and sequence arrays and are also the stream number written
// with each timeline packet.
constexpr std::uint8_t user_space = 0;
constexpr std::uint8_t kernel_driver = 1;

/// The two timelines of the driver and the packets that carry them. Every message is given its
/// timestamp and the application thread; declarations without them ignore them.
class gpu_driver_t {
public:
    gpu_driver_t()
    {
        std::vector<std::string_view> user_names;
        std::vector<std::string_view> kernel_names;
        // Names that start with "DWELK" go into the user-space directory and all others into the
        // kernel driver's. user() and kernel() do not check the name, so a message has to be sent
        // through the one that matches its prefix.
        for (const std::string_view name : test::gpu_message_names()) {
            (name.starts_with("DWELK") ? user_names : kernel_names).push_back(name);
        }
        streams_[user_space].directory(test::gpu_message_directory(user_names));
        streams_[kernel_driver].directory(test::gpu_message_directory(kernel_names));
    }

    void user(std::uint64_t time, std::string_view name, std::vector<test::swtrace_field_t> fields)
    {
        message(user_space, time, name, std::move(fields));
    }
    void kernel(std::uint64_t time, std::string_view name, std::vector<test::swtrace_field_t> fields)
    {
        message(kernel_driver, time, name, std::move(fields));
    }

    /// Both timelines' messages since the last call, one packet each.
    void packets(test::wunex_packet_writer_t& p)
    {
        for (const std::uint8_t stream : {user_space, kernel_driver}) {
            // Each timeline counts its own packets from 0, and the user-space packet goes first.
            p.timeline(0, stream, streams_[stream].take(), 0, sequence_[stream]++);
        }
    }

private:
    void message(std::uint8_t stream, std::uint64_t time, std::string_view name, std::vector<test::swtrace_field_t> fields)
    {
        fields.emplace_back("timestamp", time);
        fields.emplace_back("thread_id", app_thread);
        streams_[stream].message(name, fields);
    }

    std::array<test::swtrace_stream_writer_t, 2> streams_;
    std::array<std::uint32_t, 2> sequence_{};
};

}

test::gpu_counters_t gpu_bench_counters()
{
    test::gpu_counters_t counters;
    for (std::uint32_t i = 0; i < hardware_events.size(); ++i) {
        counters.hardware.emplace_back(first_hardware_key + i, hardware_events[i]);
    }
    counters.job_slots_first_key = first_job_slot_key;
    return counters;
}

namespace {

/// The api names, kernels, queue and job slots that every round uses.
void set_up(gpu_driver_t& d)
{
    // Set-up takes place in the first millisecond, before round 0 begins at start_time +
    // 1,000,000.
    const std::uint64_t t = start_time + 100;
    d.user(t, "DWELK_TL_ENUM", {{"enum_name", "clEnqueueNDRangeKernel"}, {"enum_value", 1}});
    // The value 2 is what each round sends as the thread's API name for its blocking call.
    d.user(t, "DWELK_TL_ENUM", {{"enum_name", "clFinish"}, {"enum_value", 2}});
    for (std::uint64_t k = 0; k < kernel_count; ++k) {
        // The handles 0x6000 to 0x6007 are computed again in each round, so the base and
        // kernel_count must agree in both places.
        d.user(t, "DWELK_TL_ATTRIB_KERNEL_NAME", {{"kernel", 0x6000 + k}, {"name", "bench_kernel_" + std::to_string(k)}});
    }
    d.user(t + 1, "DWELK_TL_NEW_QUEUE", {{"queue", queue}});
    d.user(t + 2, "DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", {{"queue", queue}, {"device_name", "Vosk-M52 r0p1"}});
    d.user(t + 3, "DWELK_TL_RET_QUEUE_CTX", {{"queue", queue}, {"ctx", cl_context}});
    for (std::uint64_t nr = 0; nr < 3; ++nr) {
        d.kernel(t + nr, "KVORN_TL_NEW_LPU", {{"lpu", slot_ids[nr]}, {"lpu_nr", nr}, {"lpu_fn", 0x20}});
    }
}

/// One millisecond of GPU work from time t: in each timeline the times ascend in message order.
void round(gpu_driver_t& d, std::uint64_t r, std::uint64_t t)
{
    // Rounds 0 to 999 use context 0 and round 1000 starts context 1, with handles 0x10001 and
    // 0x20001. The two drivers use different handles for the same context and share only ctx_nr,
    // here 2.
    const std::uint64_t c = r / rounds_per_context;
    const std::uint64_t user_ctx = 0x10000 + c;
    const std::uint64_t kernel_ctx = 0x20000 + c;
    if (r % rounds_per_context == 0) {
        d.user(t, "DWELK_TL_NEW_CTX", {{"ctx", user_ctx}});
        d.user(t + 1, "DWELK_TL_ATTRIB_CTX_CTX_NR", {{"ctx", user_ctx}, {"ctx_nr", c + 1}});
        d.kernel(t, "KVORN_TL_NEW_CTX", {{"ctx", kernel_ctx}, {"ctx_nr", c + 1}});
    }
    std::array<std::uint64_t, 3> user_atoms{};
    std::array<std::uint64_t, 3> kernel_atoms{};
    for (std::uint64_t s = 0; s < 3; ++s) {
        // Atom numbers start at 1 and never repeat within a stream: round 0 has 1 to 3, round 1
        // has 4 to 6. Like ctx_nr, the number is the same in both timelines although the handles
        // differ.
        const std::uint64_t nr = r * 3 + s + 1;
        // Each kind of object gets its own high part (1 and 2 for atoms, 3 commands, 4 closures, 5
        // events), so handles of different kinds stay apart while the counters fit in 32 bits.
        user_atoms[s] = 0x1'0000'0000 + nr;
        kernel_atoms[s] = 0x2'0000'0000 + nr;
        // The user times run from t + 2 to t + 7, after the context messages at t and t + 1; the
        // kernel driver's atoms follow from t + 4 to t + 9.
        d.user(t + 2 + 2 * s, "DWELK_TL_NEW_ATOM", {{"atom", user_atoms[s]}, {"atom_nr", nr}});
        d.user(t + 3 + 2 * s, "DWELK_TL_RET_ATOM_CTX", {{"atom", user_atoms[s]}, {"ctx", user_ctx}});
        d.kernel(t + 4 + 2 * s, "KVORN_TL_NEW_ATOM", {{"atom", kernel_atoms[s]}, {"atom_nr", nr}});
        d.kernel(t + 5 + 2 * s, "KVORN_TL_RET_ATOM_CTX", {{"atom", kernel_atoms[s]}, {"ctx", kernel_ctx}});
    }

    // Command 1 waits for the event that command 0 signals, in the argument order of the stream's
    // compatibility major 5.
    const std::uint64_t event = 0x5'0000'0000 + r;
    std::array<std::uint64_t, commands_per_round> commands{};
    std::array<std::uint64_t, commands_per_round> closures{};
    for (std::uint64_t j = 0; j < commands_per_round; ++j) {
        commands[j] = 0x3'0000'0000 + r * commands_per_round + j;
        closures[j] = 0x4'0000'0000 + r * commands_per_round + j;
        // Commands are 10 ns apart and use at most at + 5, so the messages of one end before the
        // next begins; the last is at t + 45.
        const std::uint64_t at = t + 10 + 10 * j;
        d.user(at, "DWELK_TL_NEW_COMMAND", {{"command", commands[j]}});
        d.user(at + 1, "DWELK_TL_RET_COMMAND_QUEUE", {{"command", commands[j]}, {"queue", queue}});
        d.user(at + 2, "DWELK_TL_NEW_CLOSURE", {{"closure", closures[j]}});
        d.user(at + 3, "DWELK_TL_RET_CLOSURE_COMMAND", {{"closure", closures[j]}, {"command", commands[j]}});
        // Eight kernels and four commands a round: even rounds use kernels 0 to 3 and odd rounds 4
        // to 7.
        d.user(at + 4, "DWELK_TL_RET_CLOSURE_KERNEL",
               {{"closure", closures[j]}, {"kernel", 0x6000 + (r * commands_per_round + j) % kernel_count}});
        if (j == 0) {
            d.user(at + 5, "DWELK_TL_DEP_COMMAND_EVENT", {{"command", commands[j]}, {"event", event}});
        } else if (j == 1) {
            d.user(at + 5, "DWELK_TL_DEP_EVENT_COMMAND", {{"event", event}, {"command", commands[j]}});
        }
    }
    // Closures start at t + 100, 200, 300 and 400, the same times that are reported as
    // timestamp_start below. With four closures on three atoms, closures 0 and 3 share atom 0.
    for (std::uint64_t j = 0; j < commands_per_round; ++j) {
        d.user(t + 100 + 100 * j, "DWELK_TL_RET_CLOSURE_ATOM", {{"closure", closures[j]}, {"atom", user_atoms[j % 3]}});
    }
    for (std::uint64_t s = 0; s < 3; ++s) {
        d.kernel(t + 100 + 10 * s, "KVORN_TL_RET_ATOM_LPU",
                 {{"atom", kernel_atoms[s]}, {"lpu", slot_ids[s]}, {"attrib_match_list", "ctx_nr,atom_nr"}});
    }
    // Each atom leaves its slot exactly 500 ns after it was put there, and all of them after the
    // last closure's reported end at t + 450.
    for (std::uint64_t s = 0; s < 3; ++s) {
        d.kernel(t + 600 + 10 * s, "KVORN_TL_NRET_ATOM_LPU", {{"atom", kernel_atoms[s]}, {"lpu", slot_ids[s]}});
    }
    // The timestamps are sent after the work but describe the past: closure 2 reports t + 300 to t
    // + 350. They must precede the closure's deletion. This loop ends at t + 715, just before the
    // event is deleted at t + 720.
    for (std::uint64_t j = 0; j < commands_per_round; ++j) {
        const std::uint64_t at = t + 700 + 4 * j;
        d.user(at, "DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS",
               {{"closure", closures[j]}, {"timestamp_start", t + 100 + 100 * j}, {"timestamp_end", t + 150 + 100 * j}});
        d.user(at + 1, "DWELK_TL_NRET_CLOSURE_ATOM", {{"closure", closures[j]}, {"atom", user_atoms[j % 3]}});
        d.user(at + 2, "DWELK_TL_DEL_COMMAND", {{"command", commands[j]}});
        d.user(at + 3, "DWELK_TL_DEL_CLOSURE", {{"closure", closures[j]}});
    }
    d.user(t + 720, "DWELK_TL_DEL_EVENT", {{"event", event}});
    // API name 2 is clFinish from set-up; the queue block 1 ns later makes it the round's blocking
    // host call.
    d.user(t + 800, "DWELK_TL_ATTRIB_THREAD_API_NAME", {{"api_name", 2}});
    d.user(t + 801, "DWELK_TL_BLOCK_QUEUE", {{"queue", queue}});
    // Atoms are released from their context before they are deleted, and all are gone by t + 907,
    // before a context can be deleted at t + 950.
    for (std::uint64_t s = 0; s < 3; ++s) {
        d.user(t + 900 + 2 * s, "DWELK_TL_NRET_ATOM_CTX", {{"atom", user_atoms[s]}, {"ctx", user_ctx}});
        d.user(t + 901 + 2 * s, "DWELK_TL_DEL_ATOM", {{"atom", user_atoms[s]}});
        d.kernel(t + 902 + 2 * s, "KVORN_TL_NRET_ATOM_CTX", {{"atom", kernel_atoms[s]}, {"ctx", kernel_ctx}});
        d.kernel(t + 903 + 2 * s, "KVORN_TL_DEL_ATOM", {{"atom", kernel_atoms[s]}});
    }
    // True for rounds 999, 1999 and so on, the last one of each context.
    if (r % rounds_per_context == rounds_per_context - 1) {
        d.user(t + 950, "DWELK_TL_DEL_CTX", {{"ctx", user_ctx}});
        d.kernel(t + 951, "KVORN_TL_DEL_CTX", {{"ctx", kernel_ctx}});
    }
}

}

std::uint64_t write_gpu_bench_channel(std::uint64_t size, const std::function<void(const std::string&)>& append)
{
    test::wunex_packet_writer_t p;
    test::wunex_stream_header_t header;
    header.thread_id = app_thread;
    p.stream_header(header);
    std::vector<std::pair<std::uint16_t, std::string>> names;
    for (std::uint16_t i = 0; i < hardware_events.size(); ++i) {
        // Ids start at 1 and must match those given with the values in each round.
        names.emplace_back(i + 1, test::gpu_driver_counter_name(hardware_events[i]));
    }
    p.counter_names(names);
    gpu_driver_t driver;
    set_up(driver);
    driver.packets(p);
    std::uint64_t written = 0;
    const auto emit = [&](const std::string& bytes) {
        written += bytes.size();
        append(bytes);
    };
    emit(p.take());

    std::vector<std::pair<std::uint16_t, std::uint32_t>> values(hardware_events.size());
    std::uint64_t r = 0;
    // The size is checked only between rounds, so the output ends with a whole round and may
    // exceed size by part of one. The set-up bytes count too: a size of 0 still emits them and
    // returns 0 rounds.
    for (; written < size; ++r) {
        const std::uint64_t t = start_time + (r + 1) * round_length;
        round(driver, r, t);
        driver.packets(p);
        for (std::uint16_t i = 0; i < values.size(); ++i) {
            // Varies the values without randomness and keeps them below one million: round 1,
            // counter 1 gives 7919 + 104729 = 112648.
            values[i] = {static_cast<std::uint16_t>(i + 1), static_cast<std::uint32_t>((r * 7919 + i * 104729) % 1'000'000)};
        }
        p.hw_counters(t + 500, values);
        emit(p.take());
    }
    return r;
}

std::uint64_t write_gpu_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::write_gpu_descriptions(capture, gpu_bench_counters(), "bench-board");

    bench_data_files_t files(capture);
    files.frame(test::summary_frame_at(static_cast<std::int64_t>(start_time), 2, 0xd05, "example-core"));
    test::proc_frame_builder_t tasks;
    // The worker's thread id is the one that the channel header and every driver message carry, so
    // the GPU work belongs to a thread that the capture names.
    tasks.comm(app_process, app_process, "/usr/bin/cl-bench", "cl-bench").comm(app_process, app_thread, "/usr/bin/cl-bench", "cl-bench-worker");
    files.frame(tasks.frame());

    bench_channel_frames_t channel(files, 3, test::vosk_graphics_channel({}));
    // The callback turns each round's bytes into frames. The round count is not needed, because
    // this function returns the channel's bytes.
    write_gpu_bench_channel(size, [&channel](const std::string& bytes) { channel.append(bytes); });
    // The channel writes its frames through files, so it is closed first.
    channel.close();
    files.close();
    return channel.written();
}

}
