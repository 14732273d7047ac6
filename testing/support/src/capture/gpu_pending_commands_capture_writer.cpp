/*
 * Scripts a queue whose four commands each wait a while between being issued and starting on the
 * GPU, then writes it as a capture. One table gives host time, job start and kernels; the channel
 * script derives every message time and handle from it. The script is rebuilt on each request, so
 * the stream, the packet positions and the written capture agree with one another.
 */
#include "test_support/capture/gpu_pending_commands_capture_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/gpu_application_capture_writer.hpp"
#include "test_support/capture/gpu_channel_script.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"

namespace corvane::test {

namespace {

using g = gpu_pending_commands_capture_t;

constexpr std::uint16_t gpu_active_id = 1;
constexpr std::uint64_t slot = 0x1000;

/// The channel's script: the queue, the commands and the counter packets between them.
gpu_channel_script_t channel_script()
{
    gpu_channel_script_t s(g::t0, g::app_thread, {{gpu_active_id, gpu_driver_counter_name("GPU_ACTIVE")}});
    const auto counters = [&s](std::uint64_t time, std::uint32_t value) {
        // Time and value are copied into the callback, which runs later, in bytes().
        s.packet(time, [time, value](wunex_packet_writer_t& p) { p.hw_counters(g::t0 + time, {{gpu_active_id, value}}); });
    };
    counters(0, 100);
    s.call(g::ms, "DWELK_TL_NEW_QUEUE", {{"queue", g::queue}});
    s.call(g::ms + 1, "DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", {{"queue", g::queue}, {"device_name", g::device_name}});
    s.call(g::ms + 2, "DWELK_TL_RET_QUEUE_CTX", {{"queue", g::queue}, {"ctx", g::cl_context}});
    std::uint64_t next_id = 1;
    for (const g::command_t& c : g::commands) {
        // Taken before the kernels advance next_id, giving 0xc001, 0xc002, 0xc004 and 0xc005. A
        // command without kernels would leave next_id as it is and share its handle with the next
        // one.
        const std::uint64_t command = 0xc000 + next_id;
        // Set-up takes the four ticks before host_time, so that the last message, closure to
        // kernel, falls exactly on it.
        const std::uint64_t queued = c.host_time - 3;
        s.call(queued - 1, "DWELK_TL_NEW_COMMAND", {{"command", command}});
        s.call(queued, "DWELK_TL_RET_COMMAND_QUEUE", {{"command", command}, {"queue", g::queue}});
        std::vector<std::uint64_t> closures;
        for (const std::string& name : c.kernels) {
            const std::uint64_t kernel = 0x4000 + next_id;
            // Kernel and closure share one number, which then moves on. "scale" therefore has a
            // new kernel handle each time: 0x4002 in the second command and 0x4004 in the third.
            const std::uint64_t closure = 0x5000 + next_id++;
            closures.push_back(closure);
            s.call(queued, "DWELK_TL_ATTRIB_KERNEL_NAME", {{"kernel", kernel}, {"name", name}});
            s.call(queued + 1, "DWELK_TL_NEW_CLOSURE", {{"closure", closure}});
            s.call(queued + 2, "DWELK_TL_RET_CLOSURE_COMMAND", {{"closure", closure}, {"command", command}});
            s.call(c.host_time, "DWELK_TL_RET_CLOSURE_KERNEL", {{"closure", closure}, {"kernel", kernel}});
        }
        for (const std::uint64_t closure : closures) {
            s.call(c.job_start, "DWELK_TL_RET_CLOSURE_LPU", {{"closure", closure}, {"lpu", slot}});
            // All closures of a command hold the slot for the same 0.3 ms. Multiplying before
            // dividing keeps the integer fraction from becoming zero.
            s.call(c.job_start + 3 * g::ms / 10, "DWELK_TL_NRET_CLOSURE_LPU", {{"closure", closure}, {"lpu", slot}});
        }
        const std::uint64_t released = c.job_start + 4 * g::ms / 10;
        s.call(released, "DWELK_TL_DEL_COMMAND", {{"command", command}});
        // The packet one tick after the release makes the script flush its pending messages, so
        // each command ends at a packet boundary. The values are 102, 104, 105 and 106.
        counters(released + 1, static_cast<std::uint32_t>(100 + next_id));
    }
    counters(8 * g::ms, 900);
    return s;
}

}

// Host time, job start and kernels. Each command is released 0.4 ms after its start and before the
// next is issued: the first is issued at 2 ms, starts at 2.5 and is released at 2.9, and the
// second comes at 3.4.
const std::vector<gpu_pending_commands_capture_t::command_t> gpu_pending_commands_capture_t::commands = {
    {2 * ms, 2 * ms + ms / 2, {"vector_add"}},
    {3 * ms + 4 * ms / 10, 3 * ms + 9 * ms / 10, {"scale", "reduce"}},
    {4 * ms + 7 * ms / 10, 5 * ms + 2 * ms / 10, {"scale"}},
    {6 * ms, 6 * ms + ms / 2, {"vector_add"}},
};

gpu_counters_t gpu_pending_commands_capture_t::counters()
{
    return {{{gpu_active_key, "GPU_ACTIVE"}}, {}};
}

std::string gpu_pending_commands_capture_t::channel_stream()
{
    return vosk_graphics_channel(channel_script().bytes());
}

std::vector<std::size_t> gpu_pending_commands_capture_t::packet_starts()
{
    gpu_channel_script_t script = channel_script();
    // Has to come before packet_starts(), which this call fills.
    const std::string bytes = script.bytes();
    // Length of the channel header. Adding it turns packet offsets into positions in
    // channel_stream(), usable as cuts.
    const std::size_t first_line = vosk_graphics_channel(bytes).size() - bytes.size();
    std::vector<std::size_t> starts;
    for (const std::size_t start : script.packet_starts()) {
        starts.push_back(first_line + start);
    }
    return starts;
}

void gpu_pending_commands_capture_t::write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts)
{
    // The thread runs from 9 to 10 ms with samples 0.1 ms apart, the last at 9.9 ms, which is
    // after the last GPU command is released at 6.9 ms.
    write_gpu_application_capture(root, t0, counters(), {app_process, app_thread, t0 + 9 * ms, ms / 10, t0 + 10 * ms},
                                  channel_frames(3, channel_stream(), cuts));
}

}
