/*
 * Produces a repeatable annotation channel and wraps it into a complete benchmark capture. The
 * channel writer knows nothing of frames or files and hands each piece to a callback, so the same
 * bytes can go into a string or into data files. The definitions come first, followed by rounds
 * that refer to their keys and uids.
 */
#include "annotate_bench_capture_writer.hpp"

#include "bench_data_files.hpp"

#include "test_support/capture/annotation_stream_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <string>

namespace corvane::tools {

namespace {

constexpr std::uint64_t start_time = annotate_bench_clock_base;
// The rounds' times are in nanoseconds, so this is one millisecond. All offsets used inside a
// round have to stay below it for rounds not to overlap.
constexpr std::uint64_t round_length = 1'000'000;
constexpr std::uint32_t app_process = 5000;
constexpr std::uint32_t app_thread = 5001;
constexpr std::uint32_t frame_time_key = 1;
constexpr std::uint32_t queue_depth_key = 2;
constexpr std::uint32_t view_uid = 7;
constexpr std::uint32_t track_uid = 1;

}

std::uint64_t write_annotate_bench_channel(std::uint64_t size, const std::function<void(const std::string&)>& append)
{
    test::annotation_stream_writer_t w(5, app_thread, app_process);
    for (const auto& [key, title] : {std::pair{frame_time_key, "Frame time"}, std::pair{queue_depth_key, "Queue depth"}}) {
        test::annotation_counter_t counter;
        counter.key = key;
        counter.class_code = 2;
        counter.divisor = 4;
        counter.title = title;
        counter.name = title;
        w.counter(counter);
    }
    w.view(view_uid, "Bench").track(view_uid, track_uid, 0xFFFFFFFF, "Frames");
    std::uint64_t written = 0;
    const auto emit = [&] {
        const std::string bytes = w.take();
        written += bytes.size();
        append(bytes);
    };
    // The definitions count towards the size, so a size no larger than them gives no rounds and a
    // return value of 0.
    emit();
    std::uint64_t r = 0;
    for (; written < size; ++r) {
        // The first round starts one round length after the clock base, at 1'001'000'000.
        const std::uint64_t t = start_time + (r + 1) * round_length;
        w.text(t, 1, "frame " + std::to_string(r)).text(t + 100, 2, 0xFF8080FF, "submitted");
        for (std::uint64_t v = 0; v < annotate_bench_values_per_round; ++v) {
            // Scattered but repeatable values below 100'000: r = 1, v = 1 gives 112'648 and so
            // 12'648. Even v go to the first counter, odd ones to the second.
            w.counter_value(t + 200 + v, v % 2 == 0 ? frame_time_key : queue_depth_key,
                            static_cast<std::int64_t>((r * 7919 + v * 104729) % 100'000));
        }
        test::annotation_job_t job;
        job.view_uid = view_uid;
        job.job_uid = static_cast<std::uint32_t>(r + 1);
        job.track_uid = track_uid;
        job.start = t + 300;
        job.duration = 500'000;
        job.colour = 0xFF00C000;
        // Job uids are r + 1, so r names the job of the round before. The first job has none and
        // gets 0xFFFFFFFF.
        job.dependency = r == 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
        job.name = "render";
        w.job(job);
        emit();
    }
    return r;
}

std::uint64_t write_annotate_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    test::captured_xml_t captured;
    captured.target_name = "bench-board";
    captured.cores = 2;
    test::counters_xml_t counters;
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    bench_data_files_t files(capture);
    files.frame(test::summary_frame_at(static_cast<std::int64_t>(start_time), 2, 0xd05, "example-core"));
    test::proc_frame_builder_t tasks;
    tasks.comm(app_process, app_process, "/usr/bin/annotated-bench", "annotated-bench")
        .comm(app_process, app_thread, "/usr/bin/annotated-bench", "render");
    files.frame(tasks.frame());

    bench_channel_frames_t channel(files, 3, "ANNOTATE 5\n");
    write_annotate_bench_channel(size, [&channel](const std::string& bytes) { channel.append(bytes); });
    // The channel puts its frames into the data files, so it has to be closed before they are.
    channel.close();
    files.close();
    return channel.written();
}

}
