#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// The annotation capture: an application thread annotates its frames on an "ANNOTATE 3" channel
/// (fd 3), and a second thread's "ANNOTATE 1" channel (fd 4) breaks off at a type byte 0. Channel
/// times are nanoseconds of the monotonic clock, which reads t0 when the capture starts; the times
/// below are offsets from t0, so they are also capture times.
///
/// The fd 3 channel, in stream order: the track "Frames" (uid 1) of view 77 before any time; the
/// counter "Frame time" (key 7, divisor 4, units "ms") and the activity counter "Render state"
/// (key 8, activities "Idle" and "Busy"); group 1 "Rendering" at 0 and its channel 2 "Draw
/// calls" at 10; the texts "draw" at 20 and "present" (0xFF112233) at 30 on channel 2; the
/// bookmarks "frame start" at 40 and "frame end" (0xFFFF0000) at 50; the image "screenshot" at
/// 60; the frame times 40 at 100 and 80 at 200; the activity 1 of key 8 for the thread at 110
/// and its stop at 160; the view 77 "Annotated" and the track "Render" (uid 2, under 1) after
/// them; the jobs 1 "draw" (300, 50 ns) and 2 "blit" (360, 20 ns, depending on 1 and, further,
/// on 1 again); job 3 "present" started at 400 on track 2, given the dependency 2 and the further
/// dependency 1 at 410 and stopped at 450; a second definition of key 7 ("Ignored", divisor 1)
/// last.
///
/// The fd 4 channel: the text "before" at 5 on channel 5, a type byte 0, then the text "after"
/// at 500, which nobody reads.
struct annotation_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;
    static constexpr std::uint32_t app_process = 4000;
    static constexpr std::uint32_t app_thread = 4001;
    static constexpr std::uint32_t other_thread = 4002;
    static constexpr std::uint32_t frame_time_key = 7;
    static constexpr std::uint32_t render_state_key = 8;
    static constexpr std::uint32_t view_uid = 77;

    /// The picture of the image annotation.
    static std::string image_bytes();
    /// The fd 3 channel as it is sent: its first line, then its bytes; another capture's
    /// application may take the place of `app_thread` and `app_process`.
    static std::string channel_stream(std::uint32_t thread = app_thread, std::uint32_t process = app_process);
    /// The fd 4 channel as it is sent.
    static std::string broken_channel_stream();

    /// Writes captured.xml, session.xml, counters.xml, events.xml and one data file: the summary
    /// frame (t0, two cores), the names of the application's process and threads, the fd 3
    /// channel cut before each of the cuts (ascending positions inside channel_stream()), then
    /// the fd 4 channel cut before each of the broken cuts.
    static void write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts = {},
                      const std::vector<std::size_t>& broken_cuts = {});
    /// The same capture with one channel on fd 3 instead: `stream` as it is sent, in one frame.
    static void write_channel(const boost::filesystem::path& root, const std::string& stream);
};

}
