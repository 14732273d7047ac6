/*
 * Builds a repeatable stream of timeline packets: the set-up of one network, then rounds of one
 * inference each until the requested size is reached. A script object gathers messages, and a
 * local lambda takes them as one packet, adds its bytes to the running total and hands it to the
 * callback. That same total ends the loop. The capture variant passes in a callback that wraps
 * each packet in an external frame, after a summary frame that carries the start time.
 */
#include "nevrix_bench_capture_writer.hpp"

#include "bench_data_files.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/nevrix_entity_script.hpp"
#include "test_support/capture/nevrix_stream_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <string>
#include <vector>

namespace corvane::tools {

namespace {

constexpr std::uint64_t start_time = nevrix_bench_clock_base;
constexpr std::uint64_t round_length = 1'000'000;
// A run fills the first half of its slot. Forty slots take 800'000, so an inference, with its
// offset of 10, ends before the next one starts 1'000'000 after it.
constexpr std::uint64_t execution_length = 20'000;
constexpr std::uint32_t runtime_process = 3000;
/// Executions per message packet: seven messages each.
constexpr std::uint64_t executions_per_packet = 14;

}

nevrix_bench_channel_t write_nevrix_bench_channel(std::uint64_t size,
                                                  const std::function<void(const std::string&)>& append)
{
    nevrix_bench_channel_t channel;
    const auto packet = [&](std::string bytes) {
        channel.bytes += bytes.size();
        append(bytes);
    };
    test::nevrix_entity_script_t s;
    packet(test::nevrix_stream_metadata_packet());
    packet(test::nevrix_timeline_packet(test::nevrix_directory_packet_word, s.directory()));
    ++channel.packets;
    const auto messages = [&] {
        ++channel.packets;
        packet(test::nevrix_timeline_packet(test::nevrix_message_packet_word, s.take()));
    };

    const std::uint64_t tid = runtime_process;
    const std::uint64_t network = s.network("bench-network", std::to_string(runtime_process));
    s.start(network, start_time + 1, tid);
    std::vector<std::uint64_t> workloads;
    std::uint64_t previous = 0;
    for (std::uint64_t l = 0; l < nevrix_bench_layers; ++l) {
        const std::uint64_t layer = s.layer(network, "layer_" + std::to_string(l));
        if (l != 0) {
            s.connection(previous, layer);
        }
        previous = layer;
        for (std::uint64_t w = 0; w < 2; ++w) {
            workloads.push_back(s.workload(layer, w == 0 ? "CpuAcc" : "GpuAcc"));
        }
    }
    messages();
    channel.events = 1;

    std::uint64_t r = 0;
    // The size is tested between rounds only, so the last inference is complete and the total may
    // pass `size`. When the set-up alone reaches it, no inference is written.
    for (; channel.bytes < size; ++r) {
        const std::uint64_t t = start_time + (r + 1) * round_length;
        const std::uint64_t inference = s.inference(network);
        s.start(inference, t, tid);
        std::vector<std::uint64_t> runs;
        for (std::uint64_t k = 0; k < workloads.size(); ++k) {
            const std::uint64_t run = s.execution(inference, workloads[k]);
            const std::uint64_t at = t + 10 + k * execution_length;
            s.start(run, at, tid);
            s.end(run, at + execution_length / 2, tid);
            runs.push_back(run);
            // With 40 runs this sends a packet after run 14 and after run 28; the last 12 go out
            // with the inference's end below, which makes three packets a round.
            if ((k + 1) % executions_per_packet == 0) {
                messages();
            }
        }
        s.end(inference, t + 10 + workloads.size() * execution_length, tid);
        // Declared again as bare entities, the ended runs leave the model.
        s.messages().entity(inference);
        for (const std::uint64_t run : runs) {
            s.messages().entity(run);
        }
        messages();
        // A start and an end for the inference and for each of its 40 runs: 82 events a round.
        channel.events += 2 + 2 * workloads.size();
    }
    channel.inferences = r;
    channel.labels = s.label_count();
    return channel;
}

nevrix_bench_channel_t write_nevrix_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    capture.write_descriptions();
    bench_data_files_t files(capture);
    files.frame(test::summary_frame_at(static_cast<std::int64_t>(start_time), 2, 0xd05, "example-core"));
    bool first = true;
    const nevrix_bench_channel_t channel = write_nevrix_bench_channel(size, [&](const std::string& bytes) {
        // Only the first packet gets the channel's opening line, and `channel.bytes` does not
        // count that line.
        const std::string data = first ? test::channel_stream("NEVRIX_V1", bytes) : bytes;
        first = false;
        files.frame(test::external_frame_builder_t().data(3, data).frame());
    });
    files.close();
    return channel;
}

}
