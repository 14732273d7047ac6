/*
 * Builds a small capture on disk whose annotation channels carry known content. One stream is
 * assembled message by message with the stream writer, given its first line, cut into external
 * frames and written after the summary and task frames. A second stream, on its own descriptor,
 * has a stray byte between two messages. Times are offsets from the shared base t0, and the thread
 * and process ids in the stream headers match tasks named in the task frame, so the pieces must be
 * changed together.
 */
#include "test_support/capture/annotation_capture_writer.hpp"

#include "test_support/capture/annotation_stream_writer.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <utility>

namespace corvane::test {

namespace {

using a = annotation_capture_t;

// Passed as the parent of track 1. It is unsigned, so it goes into the message as 4294967295 and
// not as -1.
constexpr std::uint32_t no_track = 0xFFFFFFFF;

std::uint64_t at(std::uint64_t offset)
{
    return a::t0 + offset;
}

}

std::string annotation_capture_t::image_bytes()
{
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // stop: 8 signature bytes, 4 length bytes and 4 type bytes make 16.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

std::string annotation_capture_t::channel_stream(std::uint32_t thread, std::uint32_t process)
{
    annotation_stream_writer_t w(3, thread, process);
    w.track(view_uid, 1, no_track, "Frames");
    annotation_counter_t frame_time;
    frame_time.key = frame_time_key;
    frame_time.class_code = 2;
    frame_time.display_code = 2;
    frame_time.divisor = 4;
    frame_time.colour = 0xFF00A000;
    frame_time.title = "Frame time";
    frame_time.name = "Frame time";
    frame_time.units = "ms";
    frame_time.description = "Time spent on a frame";
    // The counter is described before the values that refer to its key.
    w.counter(frame_time);
    annotation_counter_t render_state;
    render_state.key = render_state_key;
    render_state.class_code = 3;
    render_state.colour = 0xFF0000A0;
    // The activity messages below select from this list by number: they send 1 and then 0.
    render_state.activities = {{"Idle", 0xFF808080}, {"Busy", 0xFFFF8000}};
    render_state.title = "Render state";
    render_state.name = "Render state";
    w.counter(render_state);
    // Messages are not in time order: the counter value at offset 200 is written before the
    // activity at 110.
    w.group_name(at(0), 1, "Rendering")
        .channel_name(at(10), 1, 2, "Draw calls")
        .text(at(20), 2, "draw")
        .text(at(30), 2, 0xFF112233, "present")
        .bookmark(at(40), "frame start")
        .bookmark(at(50), 0xFFFF0000, "frame end")
        .image(at(60), "screenshot", image_bytes())
        .counter_value(at(100), frame_time_key, 40)
        .counter_value(at(200), frame_time_key, 80)
        .activity(at(110), render_state_key, 1, thread)
        .activity(at(160), render_state_key, 0, thread)
        .view(view_uid, "Annotated")
        .track(view_uid, 2, 1, "Render");
    annotation_job_t draw;
    draw.view_uid = view_uid;
    draw.job_uid = 1;
    draw.track_uid = 2;
    draw.start = at(300);
    draw.duration = 50;
    draw.colour = 0xFF00FF00;
    draw.name = "draw";
    w.job(draw);
    // The copy keeps draw's view, track and colour. Draw covers 300 to 350, so blit starts 10
    // after it ends and names it, job 1, as its dependency.
    annotation_job_t blit = draw;
    blit.job_uid = 2;
    blit.start = at(360);
    blit.duration = 20;
    blit.dependency = 1;
    blit.dependencies = {1};
    blit.name = "blit";
    w.job(blit);
    // Job 3 is spread over three messages tied together by view and job uid. It runs from 400 to
    // 450, the same duration as draw.
    w.job_start(view_uid, 3, 2, at(400), 0xFF0000FF, "present")
        .job_dependencies(view_uid, 3, at(410), 2, {1})
        .job_stop(view_uid, 3, at(450));
    // This repeats frame_time_key with another title and divisor, after values for that key have
    // already been sent.
    annotation_counter_t again = frame_time;
    again.title = "Ignored";
    again.divisor = 1;
    w.counter(again);
    // The qualifier is needed because the member of the same name hides the free function here.
    return test::channel_stream("ANNOTATE 3", w.bytes());
}

std::string annotation_capture_t::broken_channel_stream()
{
    annotation_stream_writer_t w(1, other_thread, app_process);
    // The zero byte stands where the next message's type byte would be. The message types the
    // stream writer assigns itself start at 1, so a reader meets it between two well-formed
    // messages.
    w.text(at(5), 5, "before").raw(std::string(1, '\0')).text(at(500), 5, "after");
    return test::channel_stream("ANNOTATE 1", w.bytes());
}

namespace {

/// The descriptions, the summary frame, the tasks, then the channels' frames.
void write_capture(const boost::filesystem::path& root, const std::vector<frame_t>& channel_frames)
{
    const capture_writer_t capture(root);
    captured_xml_t captured;
    captured.target_name = "annotation-board";
    captured.cores = 2;
    counters_xml_t counters;
    // Pairs are CPU then cluster, so both CPUs belong to cluster 0. Two entries agree with the
    // core count above and in the summary frame.
    counters.cpus = {{0, 0}, {1, 0}};
    capture.write_descriptions(captured, {}, counters, {});

    data_file_builder_t file;
    file.frame(summary_frame_at(static_cast<std::int64_t>(a::t0), 2, 0x41d03, "Faldron-Wren"));
    proc_frame_builder_t tasks;
    tasks.comm(a::app_process, a::app_process, "/usr/bin/annotated-app", "annotated-app")
        .comm(a::app_process, a::app_thread, "/usr/bin/annotated-app", "render")
        .comm(a::app_process, a::other_thread, "/usr/bin/annotated-app", "loader");
    file.frame(tasks.frame());
    for (const frame_t& frame : channel_frames) {
        file.frame(frame);
    }
    capture.write_data_file(0, file);
}

}

void annotation_capture_t::write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts,
                                 const std::vector<std::size_t>& broken_cuts)
{
    std::vector<frame_t> frames = channel_frames(3, channel_stream(), cuts);
    // The second stream uses descriptor 4, which keeps it apart from the first on 3. Its frames
    // come after all of the first stream's frames, not interleaved.
    for (frame_t& frame : channel_frames(4, broken_channel_stream(), broken_cuts)) {
        frames.push_back(std::move(frame));
    }
    write_capture(root, frames);
}

void annotation_capture_t::write_channel(const boost::filesystem::path& root, const std::string& stream)
{
    // The stream goes into one frame as given; no first line is added here.
    write_capture(root, {external_frame_builder_t().data(3, stream).frame()});
}

}
