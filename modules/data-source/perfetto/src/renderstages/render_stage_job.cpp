/*
 * Builds the name and text shown for a render-stage job, and numbers render passes by first
 * appearance. The label code does not look up the pass number itself: the caller passes it in.
 * Fields missing from the event leave out their part of the label, except the submission, which
 * shows as 0.
 */
#include "data-source/perfetto/renderstages/render_stage_job.hpp"

#include <charconv>

namespace corvane::ds::perfetto::renderstages {

std::string format_handle(std::uint64_t value)
{
    // The limit is inclusive: 65535 gives "65535", 65536 gives "0x00010000".
    if (value <= 0xFFFF) {
        return std::to_string(value);
    }
    // Sixteen digits hold the largest 64-bit value, so the conversion cannot run out of room. No
    // terminator is written, which is why the count is kept.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    std::string text = "0x";
    text.append(count < 8 ? 8 - count : 0, '0');
    text.append(digits, count);
    return text;
}

std::uint32_t render_pass_numbers_t::number_of(std::uint64_t key)
{
    // The size is read before the insert, so a new key gets the next number, while a known key
    // keeps its own.
    const auto next = static_cast<std::uint32_t>(numbers_.size());
    return numbers_.try_emplace(key, next).first->second;
}

render_stage_job_label_t render_stage_job_label(const gpu_render_stage_event_t& event, graphics_api_t api,
                                                std::uint32_t render_pass_number)
{
    const std::string submission = std::to_string(event.submission_id.value_or(0));
    render_stage_job_label_t label{"S: " + submission, "Submission: " + submission};
    switch (api) {
    case graphics_api_t::open_cl:
        if (event.render_target_handle) {
            label.text += "\nCL Device ID: " + format_handle(*event.render_target_handle);
        }
        if (event.command_buffer_handle) {
            label.text += "\nCL Command Queue: " + format_handle(*event.command_buffer_handle);
        }
        break;
    case graphics_api_t::open_gl:
        if (event.render_target_handle) {
            const std::string frame_buffer = std::to_string(*event.render_target_handle);
            label.name += " FBO: " + frame_buffer;
            label.text += "\nFBO: " + frame_buffer;
        }
        break;
    case graphics_api_t::vulkan:
        if (event.render_pass_handle) {
            label.name += " RP: " + format_handle(render_pass_number);
            // The text shows the handle without its top byte: 0xAB00000000012345 as pass 2 reads
            // "Render Pass 2: 0x00012345".
            label.text += "\nRender Pass " + std::to_string(render_pass_number) + ": "
                          + format_handle(render_pass_key(event.render_pass_handle));
        }
        break;
    case graphics_api_t::unknown:
        break;
    }
    return label;
}

}
