/*
 * Checks the text shown for a render stage and the numbers given to render passes. Handles are
 * formatted by size, passes are numbered in order of first appearance, and a label joins the
 * submission with the handles that matter for the graphics API. The tests call these functions
 * directly with hand-made events.
 */
#include "data-source/perfetto/renderstages/render_stage_job.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::ds::perfetto::renderstages {
namespace {

TEST(render_stage_job, formats_small_handles_in_decimal_and_large_ones_in_padded_hexadecimal)
{
    struct case_t {
        std::uint64_t value;
        const char* text;
    };
    // The switch lies between 0xFFFF and 0x10000. Hexadecimal is padded to eight digits, and
    // longer values keep all of theirs, as 0x123456789 shows.
    const case_t cases[] = {
        {0, "0"},
        {0xFFFF, "65535"},
        {0x10000, "0x00010000"},
        {0xDEADBEEF, "0xdeadbeef"},
        {0x123456789, "0x123456789"},
        {0xFFFFFFFFFFFFFFFFull, "0xffffffffffffffff"},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(format_handle(c.value), c.text) << c.value;
    }
}

TEST(render_stage_job, numbers_render_passes_by_their_handle_without_the_top_byte)
{
    render_pass_numbers_t numbers;
    EXPECT_EQ(numbers.number_of(render_pass_key(0x10)), 0u);
    // Dropping the top byte 0x01 leaves 0x10, so this is the pass already numbered 0.
    EXPECT_EQ(numbers.number_of(render_pass_key(0x0100000000000010ull)), 0u);
    // A missing handle is a key of its own and takes the next number.
    EXPECT_EQ(numbers.number_of(render_pass_key(std::nullopt)), 1u);
    EXPECT_EQ(numbers.number_of(render_pass_key(0x20)), 2u);
    // Without its top byte this handle is 0, which is expected to share number 1 with the missing
    // handle.
    EXPECT_EQ(numbers.number_of(render_pass_key(0xFF00000000000000ull)), 1u);
    EXPECT_EQ(numbers.number_of(render_pass_key(0x10)), 0u);
}

TEST(render_stage_job, labels_name_the_submission_and_the_handles_of_its_api)
{
    // Sets submission 42 on each event and leaves the other fields empty, so a case fills in just
    // the handles it is about.
    const auto event = [](auto&& fill) {
        gpu_render_stage_event_t e;
        e.submission_id = 42;
        fill(e);
        return e;
    };
    struct case_t {
        const char* what;
        gpu_render_stage_event_t event;
        graphics_api_t api;
        std::uint32_t render_pass_number;
        const char* name;
        const char* text;
    };
    // Several cases set handles that their API must leave out, such as a render pass under OpenGL.
    // The short name and the long text can format one number differently: pass 70000 is 0x00011170
    // in the name but decimal in the text, while its handle 0xFF00ABCD12345678 loses the top byte
    // and reads 0xabcd12345678.
    const case_t cases[] = {
        {"unknown api shows the submission only",
         event([](auto& e) {
             e.render_target_handle = 5;
             e.render_pass_handle = 6;
             e.command_buffer_handle = 7;
         }),
         graphics_api_t::unknown, 0, "S: 42", "Submission: 42"},
        {"no submission id", gpu_render_stage_event_t{}, graphics_api_t::unknown, 0, "S: 0", "Submission: 0"},
        {"OpenGL frame buffer in decimal even when large",
         event([](auto& e) { e.render_target_handle = 0x12345; }), graphics_api_t::open_gl, 0, "S: 42 FBO: 74565",
         "Submission: 42\nFBO: 74565"},
        {"OpenGL without frame buffer", event([](auto& e) { e.render_pass_handle = 3; }), graphics_api_t::open_gl, 0,
         "S: 42", "Submission: 42"},
        {"OpenCL device and queue",
         event([](auto& e) {
             e.render_target_handle = 0xABCDEF;
             e.command_buffer_handle = 9;
         }),
         graphics_api_t::open_cl, 0, "S: 42", "Submission: 42\nCL Device ID: 0x00abcdef\nCL Command Queue: 9"},
        {"OpenCL queue only", event([](auto& e) { e.command_buffer_handle = 0x10000; }), graphics_api_t::open_cl, 0,
         "S: 42", "Submission: 42\nCL Command Queue: 0x00010000"},
        {"Vulkan render pass: number and masked handle",
         event([](auto& e) { e.render_pass_handle = 0x0100000000000010ull; }), graphics_api_t::vulkan, 3,
         "S: 42 RP: 3", "Submission: 42\nRender Pass 3: 16"},
        {"Vulkan large masked handle", event([](auto& e) { e.render_pass_handle = 0xFF00ABCD12345678ull; }),
         graphics_api_t::vulkan, 70000, "S: 42 RP: 0x00011170", "Submission: 42\nRender Pass 70000: 0xabcd12345678"},
        {"Vulkan without render pass", event([](auto& e) { e.render_target_handle = 8; }), graphics_api_t::vulkan, 0,
         "S: 42", "Submission: 42"},
    };
    for (const case_t& c : cases) {
        const render_stage_job_label_t label = render_stage_job_label(c.event, c.api, c.render_pass_number);
        EXPECT_EQ(label.name, c.name) << c.what;
        EXPECT_EQ(label.text, c.text) << c.what;
    }
}

}
}
