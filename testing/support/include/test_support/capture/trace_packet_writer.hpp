#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

/// Writes the trace stream of a "PERFETTO" channel (its bytes after the first line): each packet
/// as field 1 of the trace, length-delimited, holding the fields given and no others. Times are
/// nanoseconds of the raw monotonic clock (clock id 5), which a sequence takes as its default from
/// the packet that clears it.
class trace_packet_writer_t {
public:
    struct graphics_context_t {
        std::uint64_t iid = 0;
        std::int32_t pid = 0;
        /// 1 OpenGL, 2 Vulkan, 3 OpenCL.
        std::int32_t api = 0;
    };
    struct hw_queue_t {
        std::uint64_t iid = 0;
        std::string name;
        /// 2 is compute.
        std::optional<std::int32_t> category;
    };
    struct render_stage_t {
        std::uint64_t event_id = 0;
        std::uint64_t duration = 0;
        std::uint64_t context = 0;
        std::optional<std::uint64_t> render_target_handle;
        std::optional<std::uint64_t> render_pass_handle;
        std::uint32_t submission_id = 0;
        std::optional<std::int32_t> gpu_id;
        std::optional<std::uint64_t> command_buffer_handle;
        std::uint64_t hw_queue_iid = 0;
    };

    /// A packet at the time that clears the sequence's state (incremental_state_cleared and the
    /// cleared flag), makes clock 5 its default and interns the contexts and queues.
    trace_packet_writer_t& clear_sequence(std::uint32_t sequence, std::uint64_t time,
                                          const std::vector<graphics_context_t>& contexts,
                                          const std::vector<hw_queue_t>& hw_queues);
    /// A packet of the sequence holding one render stage at the time, on the sequence's default clock.
    trace_packet_writer_t& render_stage(std::uint32_t sequence, std::uint64_t time, const render_stage_t& stage);

    const std::string& bytes() const noexcept { return bytes_; }
    std::uint64_t packets() const noexcept { return packets_; }

private:
    void packet(const std::string& fields);

    std::string bytes_;
    std::uint64_t packets_ = 0;
};

}
