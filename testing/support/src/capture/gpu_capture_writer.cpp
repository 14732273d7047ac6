/*
 * Scripts a small GPU workload and writes it as a capture. Three functions add job slot activity,
 * OpenCL objects and hardware counter packets to one channel script, which sorts them by time
 * before encoding, so their order in the source need not follow the clock. Times are offsets from
 * t0. The resulting stream is split into frames, joined by a frame from a second channel, and
 * passed on to be wrapped with the application's perf data.
 */
#include "test_support/capture/gpu_capture_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/gpu_application_capture_writer.hpp"
#include "test_support/capture/gpu_channel_script.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"

#include <utility>

namespace corvane::test {

namespace {

using g = gpu_capture_t;

constexpr std::uint8_t user_space = gpu_channel_script_t::user_space;
constexpr std::uint8_t kernel_driver = gpu_channel_script_t::kernel_driver;

/// The hardware counters' ids as the driver announces them.
constexpr std::uint16_t gpu_active_id = 1;
constexpr std::uint16_t js0_jobs_id = 2;
// Named and sent on the channel but left out of counters(), so the stream carries a value that the
// capture's configuration doesn't list.
constexpr std::uint16_t unconfigured_id = 3;

// Driver handles.
constexpr std::uint64_t user_ctx = 0xd0c0;
// The two drivers know the same context by different handles; what they share is the context
// number 1 that both announce.
constexpr std::uint64_t kernel_ctx = 0xa0c0;
constexpr std::uint64_t slot_ids[] = {0x1000, 0x1001, 0x1002};
constexpr std::uint64_t user_atom_ids[] = {0x7100, 0x7200, 0x7300};
// Atoms 1 to 3 exist on both sides under different handles, matched by atom number. The fourth has
// no user-space counterpart.
constexpr std::uint64_t kernel_atom_ids[] = {0x8100, 0x8200, 0x8300, 0x8400};
constexpr std::uint64_t command_a = 0xc0a;
constexpr std::uint64_t command_b = 0xc0b;
constexpr std::uint64_t event_a = 0xe1;
constexpr std::uint64_t kernel_ids[] = {0x4100, 0x4200, 0x4300};
constexpr const char* kernel_names[] = {"vector_add", "scale", "reduce"};
constexpr std::uint64_t closure_ids[] = {0x5100, 0x5200, 0x5300, 0x5400};

// Describes contexts, slots and atoms as both drivers see them, with the times at which the kernel
// driver's atoms occupy the slots.
void job_slot_activity(gpu_channel_script_t& s)
{
    s.call(100, "DWELK_TL_NEW_CTX", {{"ctx", user_ctx}});
    s.message(110, user_space, "DWELK_TL_ATTRIB_CTX_CTX_NR", {{"ctx", user_ctx}, {"ctx_nr", 1}});
    s.message(105, kernel_driver, "KVORN_TL_NEW_CTX", {{"ctx", kernel_ctx}, {"ctx_nr", 1}});
    for (std::uint64_t nr = 0; nr < 3; ++nr) {
        s.message(106 + nr, kernel_driver, "KVORN_TL_NEW_LPU", {{"lpu", slot_ids[nr]}, {"lpu_nr", nr}, {"lpu_fn", 0x20}});
    }
    for (std::uint64_t i = 0; i < 3; ++i) {
        // Each atom is announced one tick before it is tied to its context: 240 and 241 for the
        // first, 244 and 245 for the third.
        s.message(240 + 2 * i, user_space, "DWELK_TL_NEW_ATOM", {{"atom", user_atom_ids[i]}, {"atom_nr", i + 1}});
        s.message(241 + 2 * i, user_space, "DWELK_TL_RET_ATOM_CTX", {{"atom", user_atom_ids[i]}, {"ctx", user_ctx}});
    }
    for (std::uint64_t i = 0; i < 4; ++i) {
        s.message(400 + 2 * i, kernel_driver, "KVORN_TL_NEW_ATOM", {{"atom", kernel_atom_ids[i]}, {"atom_nr", i + 1}});
        s.message(401 + 2 * i, kernel_driver, "KVORN_TL_RET_ATOM_CTX", {{"atom", kernel_atom_ids[i]}, {"ctx", kernel_ctx}});
    }
    const auto start = [&](std::uint64_t time, std::size_t atom, std::size_t slot) {
        // The match list names the numbers by which a kernel atom is to be paired with a
        // user-space one, as the handles differ.
        s.message(time, kernel_driver, "KVORN_TL_RET_ATOM_LPU",
                  {{"atom", kernel_atom_ids[atom]}, {"lpu", slot_ids[slot]}, {"attrib_match_list", "ctx_nr,atom_nr"}});
    };
    const auto stop = [&](std::uint64_t time, std::size_t atom, std::size_t slot) {
        s.message(time, kernel_driver, "KVORN_TL_NRET_ATOM_LPU", {{"atom", kernel_atom_ids[atom]}, {"lpu", slot_ids[slot]}});
    };
    // Atoms 0 and 1 overlap on slot 0, from 500 to 600 and from 520 to 700, so that slot is
    // occupied without a gap from 500 to 700. Slot 1 is held from 540 to 650 and slot 2 from 560
    // to 680.
    start(500, 0, 0);
    start(520, 1, 0);
    start(540, 2, 1);
    start(560, 3, 2);
    stop(600, 0, 0);
    stop(650, 2, 1);
    stop(680, 3, 2);
    stop(700, 1, 0);
    for (std::uint64_t i = 0; i < 4; ++i) {
        // After sorting, all four releases at 860 precede the four deletions at 861, and the
        // context goes last, at 910.
        s.message(860, kernel_driver, "KVORN_TL_NRET_ATOM_CTX", {{"atom", kernel_atom_ids[i]}, {"ctx", kernel_ctx}});
        s.message(861, kernel_driver, "KVORN_TL_DEL_ATOM", {{"atom", kernel_atom_ids[i]}});
    }
    s.message(910, kernel_driver, "KVORN_TL_DEL_CTX", {{"ctx", kernel_ctx}});
    for (std::uint64_t i = 0; i < 3; ++i) {
        s.message(850, user_space, "DWELK_TL_NRET_ATOM_CTX", {{"atom", user_atom_ids[i]}, {"ctx", user_ctx}});
        s.message(851, user_space, "DWELK_TL_DEL_ATOM", {{"atom", user_atom_ids[i]}});
    }
    s.message(900, user_space, "DWELK_TL_DEL_CTX", {{"ctx", user_ctx}});
}

// The stream's compatibility major is 5, above 1, so the newer argument order holds: a command
// signals an event by DWELK_TL_DEP_COMMAND_EVENT, waits for one by DWELK_TL_DEP_EVENT_COMMAND and
// takes a closure by DWELK_TL_RET_CLOSURE_COMMAND.
void opencl_work(gpu_channel_script_t& s)
{
    // Enum messages are declared with neither a timestamp nor a thread, so they go through
    // message() untimed and not through call(), which would add a thread id.
    constexpr auto untimed = gpu_channel_script_t::no_time;
    // Values 1 and 2 are what the api_name fields below refer to: command A carries 1 and the
    // later thread call 2.
    s.message(untimed, user_space, "DWELK_TL_ENUM", {{"enum_name", "clEnqueueNDRangeKernel"}, {"enum_value", 1}});
    s.message(untimed, user_space, "DWELK_TL_ENUM", {{"enum_name", "clFinish"}, {"enum_value", 2}});
    s.call(120, "DWELK_TL_NEW_QUEUE", {{"queue", g::queue}});
    s.call(121, "DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", {{"queue", g::queue}, {"device_name", g::device_name}});
    s.call(122, "DWELK_TL_RET_QUEUE_CTX", {{"queue", g::queue}, {"ctx", g::cl_context}});
    for (std::size_t k = 0; k < 3; ++k) {
        // Names are attached at 203, ahead of the first closure that refers to a kernel, at 212.
        s.call(203, "DWELK_TL_ATTRIB_KERNEL_NAME", {{"kernel", kernel_ids[k]}, {"name", kernel_names[k]}});
    }

    s.call(200, "DWELK_TL_NEW_COMMAND", {{"command", command_a}});
    s.call(201, "DWELK_TL_RET_COMMAND_QUEUE", {{"command", command_a}, {"queue", g::queue}});
    // Command A signals this event and command B waits for it, which makes B depend on A.
    s.call(202, "DWELK_TL_DEP_COMMAND_EVENT", {{"command", command_a}, {"event", event_a}});
    for (std::uint64_t k = 0; k < 3; ++k) {
        // Closure k takes three ticks from 210 + 10 * k, so the last ends at 232 and the API name
        // follows at 233.
        s.call(210 + 10 * k, "DWELK_TL_NEW_CLOSURE", {{"closure", closure_ids[k]}});
        s.call(211 + 10 * k, "DWELK_TL_RET_CLOSURE_COMMAND", {{"closure", closure_ids[k]}, {"command", command_a}});
        s.call(212 + 10 * k, "DWELK_TL_RET_CLOSURE_KERNEL", {{"closure", closure_ids[k]}, {"kernel", kernel_ids[k]}});
    }
    s.call(233, "DWELK_TL_ATTRIB_COMMAND_API_NAME", {{"command", command_a}, {"api_name", 1}});
    // Start and end offsets of the three closures. They are sent as absolute times from 710 on,
    // once the latest end, 700, has passed.
    const std::uint64_t profiled[][2] = {{510, 590}, {600, 640}, {650, 700}};
    for (std::size_t k = 0; k < 3; ++k) {
        s.call(500 + 100 * k, "DWELK_TL_RET_CLOSURE_ATOM", {{"closure", closure_ids[k]}, {"atom", user_atom_ids[k]}});
        s.call(710 + k, "DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS",
               {{"closure", closure_ids[k]}, {"timestamp_start", g::t0 + profiled[k][0]}, {"timestamp_end", g::t0 + profiled[k][1]}});
    }
    s.call(720, "DWELK_TL_DEL_COMMAND", {{"command", command_a}});

    s.call(300, "DWELK_TL_NEW_COMMAND", {{"command", command_b}});
    s.call(301, "DWELK_TL_RET_COMMAND_QUEUE", {{"command", command_b}, {"queue", g::queue}});
    s.call(302, "DWELK_TL_DEP_EVENT_COMMAND", {{"event", event_a}, {"command", command_b}});
    // The fourth closure reuses the "scale" kernel and is tied straight to slot 2 from 730 to 780,
    // without an atom. Kernel atom 3 has left that slot at 680.
    s.call(303, "DWELK_TL_NEW_CLOSURE", {{"closure", closure_ids[3]}});
    s.call(304, "DWELK_TL_RET_CLOSURE_COMMAND", {{"closure", closure_ids[3]}, {"command", command_b}});
    s.call(305, "DWELK_TL_RET_CLOSURE_KERNEL", {{"closure", closure_ids[3]}, {"kernel", kernel_ids[1]}});
    s.call(730, "DWELK_TL_RET_CLOSURE_LPU", {{"closure", closure_ids[3]}, {"lpu", slot_ids[2]}});
    s.call(780, "DWELK_TL_NRET_CLOSURE_LPU", {{"closure", closure_ids[3]}, {"lpu", slot_ids[2]}});
    // The thread's API name is set before the block at 805, so the wait on the queue can be put
    // down to clFinish.
    s.call(800, "DWELK_TL_ATTRIB_THREAD_API_NAME", {{"api_name", 2}});
    s.call(805, "DWELK_TL_BLOCK_QUEUE", {{"queue", g::queue}});
    s.call(810, "DWELK_TL_DEL_COMMAND", {{"command", command_b}});

    // The event outlives both commands that use it, deleted at 720 and 810; the closures follow
    // from 821 to 824.
    s.call(820, "DWELK_TL_DEL_EVENT", {{"event", event_a}});
    for (std::uint64_t k = 0; k < 4; ++k) {
        s.call(821 + k, "DWELK_TL_DEL_CLOSURE", {{"closure", closure_ids[k]}});
    }
}

void hardware(gpu_channel_script_t& s)
{
    const auto counters = [&](std::uint64_t time, std::vector<std::pair<std::uint16_t, std::uint32_t>> values) {
        // Time and values are captured by copy because the script runs the callback in bytes(),
        // after this function has returned.
        s.packet(time, [time, values](wunex_packet_writer_t& p) { p.hw_counters(g::t0 + time, values); });
    };
    counters(0, {{gpu_active_id, 500}, {js0_jobs_id, 3}});
    // Covers the largest 32-bit value and an id missing from the configuration; the next packet
    // lists its ids in reverse order.
    counters(450, {{gpu_active_id, 0xffffffff}, {js0_jobs_id, 7}, {unconfigured_id, 1}});
    counters(750, {{js0_jobs_id, 9}, {gpu_active_id, 1200}});
    // Added last but sorted to 600, between the counter packets at 450 and 750.
    s.packet(600, [](wunex_packet_writer_t& p) {
        p.image({g::t0 + 600, g::image_p, g::image_q, {1, 2, 3, 4}, g::image_bytes()});
    });
}

}

gpu_counters_t gpu_capture_t::counters()
{
    return {{{gpu_active_key, "GPU_ACTIVE"}, {js0_jobs_key, "JS0_JOBS"}}, fragment_key};
}

std::string gpu_capture_t::image_bytes()
{
    // The eight bytes are the PNG signature, and plain text follows in place of image chunks.
    return std::string("\x89PNG\r\n\x1a\n", 8) + "gpu frame 0";
}

std::string gpu_capture_t::channel_bytes(std::uint32_t thread)
{
    gpu_channel_script_t script(t0, thread,
                            {{gpu_active_id, gpu_driver_counter_name("GPU_ACTIVE")},
                             {js0_jobs_id, gpu_driver_counter_name("JS0_JOBS")},
                             {unconfigured_id, gpu_driver_counter_name("NOT_CONFIGURED")}});
    // Items with equal times keep the order of these calls: at 600 the slot release comes first,
    // then the closure's atom, then the image.
    job_slot_activity(script);
    opencl_work(script);
    hardware(script);
    return script.bytes();
}

std::string gpu_capture_t::channel_stream(std::uint32_t thread)
{
    return vosk_graphics_channel(channel_bytes(thread));
}

void gpu_capture_t::write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts)
{
    std::vector<frame_t> frames = channel_frames(3, channel_stream(), cuts);
    // The second channel has the same graphics header, but a bare swtrace stream with an empty
    // directory follows it instead of timeline packets.
    swtrace_stream_writer_t unencapsulated({4, 8, 8});
    unencapsulated.directory({});
    frames.push_back(external_frame_builder_t().data(4, vosk_graphics_channel(unencapsulated.bytes())).frame());
    // The application's worker runs on CPU 0 from the start and is sampled while its GPU works,
    // so that the capture has a backtrace report.
    write_gpu_application_capture(root, t0, counters(), {app_process, app_thread, t0, 100, t0 + 950}, frames);
}

}
