#pragma once

#include "test_support/capture/gpu_counter_descriptions.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// The GPU capture: an application thread runs OpenCL work on a Vosk-M52 GPU while its driver's
/// instrumentation arrives on one "VOSK_GRAPHICS 1" channel (fd 3) of encapsulated packets, and a
/// second channel (fd 4) sends a plain software-trace stream of version 4, which no GPU driver
/// sends unencapsulated. Channel times are nanoseconds of the monotonic clock, which reads t0 when
/// the capture starts; the times below are offsets from t0, so they are also capture times.
///
/// The GPU channel, in order: a stream header (compatibility 5 << 22, versions 1.0, the thread
/// id word `app_thread`); counter names for the two configured hardware counters and one that is
/// not configured; the directories of the user-space (class 0 stream 0) and kernel-driver (class 0
/// stream 1) timelines, both before any message so that neither driver's events wait for the
/// other; then, in time order, hardware-counter packets at 0 (the first values, reported as 0),
/// 450 (GPU_ACTIVE 0xFFFFFFFF) and 750, an image packet at 600, and the timeline packets, each
/// batch of messages cut into two sequence-numbered packets so that a message straddles them.
///
/// What the timelines say:
/// - contexts: user-space context nr 1 (100, 110) and kernel context nr 1 (105); job slots 0 to 2
///   (106 to 108); user-space atoms nr 1 to 3 in the user context (240 to 245), kernel atoms nr 1
///   to 4 in the kernel context (400 to 407);
/// - fragment slot: atom 1 from 500, atom 2 queued at 520 and running from 600, idle at 700; vertex
///   slot: atom 3 from 540, idle at 650; opencl slot: atom 4, which no user-space atom matches (so
///   no thread), from 560, idle at 680; all attributed starts name `app_thread`;
/// - OpenCL, in the argument order of compatibility majors above 1: api names
///   "clEnqueueNDRangeKernel" (1) and "clFinish" (2); queue `queue` of device
///   `device_name` in context `cl_context` (120 to 122); command A queued at 201 and signalling an
///   event, three closures binding "vector_add", "scale" and "reduce" (host times 212, 222, 232),
///   profiling times 510-590, 600-640 and 650-700, released at 720; command B queued at 301,
///   waiting for A's event, one closure of "scale" (host time 305) retained by a job slot at 730
///   and released at 780, without profiling times, released at 810; a blocking "clFinish" of
///   `app_thread` on the queue at 800.
struct gpu_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;
    static constexpr std::uint32_t app_process = 2000;
    static constexpr std::uint32_t app_thread = 2001;

    /// Configured counter keys: two hardware counters and the three job-slot counters.
    static constexpr std::uint32_t gpu_active_key = 40;
    static constexpr std::uint32_t js0_jobs_key = 41;
    static constexpr std::uint32_t fragment_key = 50;
    static constexpr std::uint32_t vertex_key = 51;
    static constexpr std::uint32_t opencl_key = 52;

    static constexpr std::uint64_t cl_context = 0x5500aa10;
    static constexpr std::uint64_t queue = 0x9100;
    static constexpr const char* device_name = "Vosk-M52 r0p1";
    /// The image packet's picture and the header words P to U around it.
    static constexpr std::uint32_t image_p = 640u << 16 | 480u;
    static constexpr std::uint32_t image_q = 0x0103;

    /// The configured GPU counters under the keys above.
    static gpu_counters_t counters();
    /// The picture the image packet carries.
    static std::string image_bytes();
    /// The bytes of the GPU channel after its first line, with `thread` in the place of
    /// `app_thread` (for a capture whose application is another).
    static std::string channel_bytes(std::uint32_t thread = app_thread);
    /// The GPU channel as fd 3 sends it: its first line, then channel_bytes().
    static std::string channel_stream(std::uint32_t thread = app_thread);

    /// Writes captured.xml (with the configured GPU counters), session.xml, counters.xml, events.xml
    /// and one data file: the summary frame (t0, two cores), the perf attributes and the names of
    /// the application's process and thread, the GPU channel cut before each of the cuts
    /// (ascending positions inside channel_stream()), the fd 4 channel in one frame, then the
    /// perf records: `app_thread` runs on CPU 0 from 0 to 950 and is sampled every 100 from 100.
    static void write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts = {});
};

}
