/*
 * Scripts one neural network inference with two layers and writes it as a capture. Entities are
 * created parent first, since each needs the id of its owner, and every group is moved into the
 * channel before the next begins. Damaged packets can be placed in the middle, and the finished
 * channel can be sent over several descriptors.
 */
#include "test_support/capture/nevrix_capture_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/nevrix_entity_script.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <array>
#include <string>

namespace corvane::test {

nevrix_channel_writer_t nevrix_capture_t::channel(std::size_t bad_frames, std::uint32_t thread)
{
    const std::uint64_t tid = thread;
    nevrix_entity_script_t s;
    nevrix_channel_writer_t channel;
    // Metadata and directory lead the stream, ahead of the messages they describe.
    channel.metadata().directory(s.directory());

    const std::uint64_t network = s.network("mobilenet", std::to_string(thread));
    s.start(network, t0 + 100, tid);
    channel.messages(s.take());

    const std::uint64_t a = s.layer(network, "A");
    const std::uint64_t b = s.layer(network, "B");
    s.connection(a, b);
    const std::uint64_t workload_a = s.workload(a, "CpuRef");
    const std::uint64_t workload_b = s.workload(b, "GpuAcc");
    channel.messages(s.take());

    const std::uint64_t inference = s.inference(network);
    s.start(inference, t0 + 200, tid);
    channel.messages(s.take());

    const std::array<std::string, 4> damaged = {
        nevrix_timeline_packet(nevrix_packet_word(1, 2), "x"),
        nevrix_timeline_packet(nevrix_packet_word(2, 1), ""),
        nevrix_timeline_packet(nevrix_message_packet_word, 20, std::string(24, '\0')),
        std::string("\0\0\x01\x04\0\0\0", 7),
    };
    // Cycles through the four variants, so five bad frames repeat the first. They sit between the
    // inference's start and its first execution, with valid messages still to come after them.
    for (std::size_t i = 0; i < bad_frames; ++i) {
        channel.packet(damaged[i % damaged.size()]);
    }

    // The executions run from 300 to 400 and from 450 to 600, in turn and within the inference's
    // 200 to 700.
    const std::uint64_t run_a = s.execution(inference, workload_a);
    s.start(run_a, t0 + 300, tid);
    s.end(run_a, t0 + 400, tid);
    channel.messages(s.take());
    const std::uint64_t run_b = s.execution(inference, workload_b);
    s.start(run_b, t0 + 450, tid);
    s.end(run_b, t0 + 600, tid);
    channel.messages(s.take());

    s.end(inference, t0 + 700, tid);
    channel.messages(s.take());
    return channel;
}

void nevrix_capture_t::write(const boost::filesystem::path& root, std::size_t bad_frames,
                             const std::vector<std::int32_t>& fds)
{
    const capture_writer_t capture(root);
    capture.write_descriptions();
    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(t0), 2, 0x41d03, "Faldron-Wren"));
    const nevrix_channel_writer_t packets = channel(bad_frames);
    for (const std::int32_t fd : fds) {
        // Every descriptor carries the same stream, cut where the channel writer says, and all its
        // frames precede those of the next. With no descriptors the file holds just the summary.
        for (const frame_t& frame : channel_frames(fd, packets.stream(), packets.stream_cuts())) {
            file.frame(frame);
        }
    }
    capture.write_data_file(0, file);
}

}
