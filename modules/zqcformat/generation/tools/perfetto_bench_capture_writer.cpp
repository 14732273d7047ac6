/*
 * Generates a repeatable stream of render stages and, for a full capture, wraps it in descriptions
 * and data frames. The channel generator keeps its clock, stage number and per-sequence counters
 * across batches, and hands out each batch as soon as it is built. The capture writer collects
 * those batches in a buffer and cuts them into frames without regard to packet boundaries. No
 * random source or system clock is used, so sizes and contents can be compared between runs.
 */
#include "perfetto_bench_capture_writer.hpp"

#include "bench_data_files.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/perfetto_capture_writer.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture/trace_packet_writer.hpp"
#include "test_support/capture_writer.hpp"

#include <algorithm>
#include <array>

namespace corvane::tools {

namespace {

constexpr std::uint32_t sequences = 4;
constexpr std::uint64_t packets_per_batch = 1000;
constexpr std::uint64_t stage_step = 20'000;
constexpr std::uint64_t most_out_of_order = 500'000'000;
constexpr std::uint64_t stages_per_submission = 3;
constexpr std::uint64_t render_passes = 256;
constexpr std::size_t frame_size = 64 * 1024;
/// Context handles as drivers give them: addresses.
constexpr std::uint64_t vulkan_context = 0x7f3a00001000;
constexpr std::uint64_t gl_context = 0x7f3a00002000;

using writer_t = test::trace_packet_writer_t;

/// A reproducible spread of numbers below `bound`.
std::uint64_t scattered(std::uint64_t n, std::uint64_t bound)
{
    n ^= n >> 33;
    n *= 0xff51afd7ed558ccdULL;
    n ^= n >> 33;
    return n % bound;
}

// The context handles and queue ids given here are the ones the render stages refer to, so both
// places must change together. Adding the sequence number keeps handles distinct: sequence 3 gets
// process 4003 and its own two contexts.
void clear_sequence(writer_t& w, std::uint32_t sequence, std::uint64_t time)
{
    const auto pid = static_cast<std::int32_t>(4000 + sequence);
    w.clear_sequence(sequence, time, {{vulkan_context + sequence, pid, 2}, {gl_context + sequence, pid, 1}},
                     {{1, "vertex", std::nullopt}, {2, "fragment", std::nullopt}, {3, "compute", 2}, {4, "tiler", std::nullopt}});
}

}

perfetto_bench_channel_t write_perfetto_bench_channel(std::uint64_t size,
                                                      const std::function<void(const std::string&)>& append)
{
    perfetto_bench_channel_t channel;
    // Starting this far ahead leaves room for the largest backward shift, so no stage begins
    // before the capture's clock base.
    std::uint64_t now = perfetto_bench_clock_base + most_out_of_order;
    std::uint64_t stage = 0;
    std::array<std::uint64_t, sequences> stages_of{};
    // The size is checked between batches only, so the result can exceed it by up to one batch,
    // and a size of 0 yields nothing.
    while (channel.bytes < size) {
        writer_t w;
        for (std::uint64_t k = 0; k < packets_per_batch; ++k) {
            now += stage_step;
            const auto sequence = static_cast<std::uint32_t>(1 + (channel.packets + k) % sequences);
            // In the first batch, packets 0 to 3 set up sequences 1 to 4 before a stage refers to
            // their contexts and queues.
            if (channel.packets == 0 && k < sequences) {
                clear_sequence(w, sequence, now);
                continue;
            }
            if (k == packets_per_batch - 1) {
                clear_sequence(w, sequence, now);
                continue;
            }
            // One submission's stages go to one context of the sequence, its vertex stage first.
            const std::uint64_t in_sequence = stages_of[sequence - 1]++;
            // Stage 16 of a sequence falls in submission 5, which is odd and so uses the GL
            // context; its step is 1, giving queue 2. Stage 17 is step 2 of the same submission,
            // and as 5 is divisible by 5 it goes to queue 4 instead of 3.
            const std::uint64_t submission = in_sequence / stages_per_submission;
            const bool vulkan = submission % 2 == 0;
            writer_t::render_stage_t s;
            // Event ids and command buffers are driver addresses and counters of full width.
            s.event_id = 0x7f00'0000'0000'0000 + stage;
            s.command_buffer_handle = 0x5500'7f3a'0000'0000 + in_sequence % 16;
            s.duration = scattered(stage, 2'000'000);
            s.context = (vulkan ? vulkan_context : gl_context) + sequence;
            if (vulkan) {
                s.render_pass_handle = 0x0100'7f00'0000'0000 + scattered(submission, render_passes);
            } else {
                s.render_target_handle = scattered(submission, render_passes);
            }
            s.submission_id = static_cast<std::uint32_t>(submission);
            s.gpu_id = 0;
            // Vertex, fragment, then compute or, for every fifth submission, the queue of another name.
            const std::uint64_t step = in_sequence % stages_per_submission;
            s.hw_queue_iid = step == 2 && submission % 5 == 0 ? 4 : 1 + step;
            w.render_stage(sequence, now - scattered(stage, most_out_of_order), s);
            ++stage;
        }
        channel.packets += w.packets();
        channel.bytes += w.bytes().size();
        append(w.bytes());
    }
    channel.render_stages = stage;
    return channel;
}

perfetto_bench_channel_t write_perfetto_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.target_name = "bench-board";
    captured.cores = 2;
    captured.body = "<gpus><gpu id='0x9000'/></gpus>";
    test::counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    bench_data_files_t files(capture);
    files.frame(test::summary_frame_at(static_cast<std::int64_t>(perfetto_bench_clock_base), 2, 0xd05, "example-core"));
    std::string pending = test::perfetto_capture_t::channel_stream({});
    // Emits frames until at most `keep_below` bytes remain, then erases the sent part in one go.
    // With 150,000 bytes pending, a limit of frame_size - 1 sends two full frames and keeps 18,928
    // bytes.
    const auto flush = [&](std::size_t keep_below) {
        std::size_t start = 0;
        for (; pending.size() - start > keep_below; start += std::min(frame_size, pending.size() - start)) {
            files.frame(test::external_frame_builder_t().data(3, pending.substr(start, frame_size)).frame());
        }
        pending.erase(0, start);
    };
    const perfetto_bench_channel_t channel = write_perfetto_bench_channel(size, [&](const std::string& bytes) {
        pending += bytes;
        flush(frame_size - 1);
    });
    // The remainder, shorter than a frame, must go out before the files are closed.
    flush(0);
    files.close();
    return channel;
}

}
