#pragma once

#include "data-source/perfetto/renderstages/sequence_state.hpp"
#include "data-source/perfetto/trace_packet.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace corvane::ds::perfetto::renderstages {

/// A handle as the timeline shows it: small values in decimal, larger ones as "0x" and at least
/// eight lower-case hexadecimal digits.
std::string format_handle(std::uint64_t value);

/// Drivers keep flags in the top byte of a render pass handle; the pass is the rest.
constexpr std::uint64_t render_pass_key(std::optional<std::uint64_t> handle) noexcept
{
    return handle.value_or(0) & 0x00FFFFFFFFFFFFFFu;
}

/// Numbers the render passes of a channel 0, 1, 2, ... in the order they are first seen.
class render_pass_numbers_t {
public:
    std::uint32_t number_of(std::uint64_t key);

private:
    std::unordered_map<std::uint64_t, std::uint32_t> numbers_;
};

/// What the job of a render stage is called and what it says about the work.
struct render_stage_job_label_t {
    std::string name;
    std::string text;
};

/// The job's name ("S: <submission>" with the API's frame buffer or render pass) and text (the
/// submission and the API's handles, one per line); render_pass_number is read for Vulkan
/// stages with a render pass only.
render_stage_job_label_t render_stage_job_label(const gpu_render_stage_event_t& event, graphics_api_t api,
                                                std::uint32_t render_pass_number);

}
