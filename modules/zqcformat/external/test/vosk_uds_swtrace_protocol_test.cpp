/*
 * Tests the handler that decodes a GPU user-space trace stream, driving it with byte streams built
 * in memory and comparing the text lines a recording sink collects. The plain-stream cases build
 * pass one or pass two handlers through a small fixture that also keeps the timeline generator, so
 * a test can flush it and read its uid counters after the handler has run. A well-formed stream
 * must give an exact timeline, a malformed one a single error line, and a cut-off one nothing. The
 * last case wires a protocol to a kernel activity parser by hand to show what the finish call
 * releases.
 */
#include "zqcformat/external/vosk_uds_swtrace_protocol.hpp"

#include "gpu_capture_properties.hpp"
#include "test_support/capture/gpu_driver_messages.hpp"
#include "test_support/capture/swtrace_stream_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

namespace channels = test_support::channels;
using test::swtrace_stream_writer_t;

// Shows up again as the track name "Thread 77", so changing it means changing the expected lines
// too.
constexpr std::uint64_t thread = 77;

/// A plain stream's handler of either pass over a fresh generator, which the end step flushes as
/// the end of the pass does.
template <class Sink>
struct plain_stream_t {
    // Null until the factory has been invoked; the end step and the uid reader dereference it
    // unchecked, so they may run only after a handler was made.
    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> generator;

    // The returned function captures this, so the fixture must outlive it. Each invocation
    // replaces the generator, which lets one fixture serve several runs: every run numbers its
    // tracks and jobs from the start again instead of continuing the previous run's uids.
    channels::handler_factory_t<Sink> factory()
    {
        return [this](Sink& sink) {
            generator = std::make_shared<opencl::opencl_cam_generator_t<Sink>>();
            return std::make_unique<vosk_uds_swtrace_protocol_t<Sink>>(0, sink, nullptr, generator);
        };
    }

    std::function<void(Sink&)> end()
    {
        return [this](Sink& sink) { generator->flush_pending(sink); };
    }

    /// The model's uid counters, which both passes must leave alike.
    std::function<std::vector<std::uint64_t>()> uids()
    {
        return [this] {
            return std::vector<std::uint64_t>{generator->model().uids.track_uid, generator->model().uids.job_uid};
        };
    }
};

/// One kernel enqueued on a queue of context 0x1f, with approximate times from its atom, then
/// exact profiling times, released; then the thread blocks on the queue after one API call.
std::string opencl_stream()
{
    swtrace_stream_writer_t w;
    w.directory(test::gpu_message_directory(test::gpu_message_names()));
    const auto at = [](std::uint64_t ts) { return test::swtrace_field_t{"timestamp", ts}; };
    const test::swtrace_field_t tid{"thread_id", thread};
    // The enum messages give the numbers that later api_name fields refer to: 1 on the command is
    // clEnqueueNDRangeKernel, 2 on the thread is clFinish. The rest is a chain of handles: command
    // 0x61 leads to queue 0x51 and its context 0x1f, and through closure 0x71 to kernel 0x81
    // "saxpy" and atom 0x91. The atom spans 2000 to 3000 while the closure's own timestamps say
    // 2100 to 2900, so the expected GPU job shows which pair was used: it starts at 2100 and lasts
    // 800.
    w.message("DWELK_TL_ENUM", {{"enum_name", "clEnqueueNDRangeKernel"}, {"enum_value", 1}})
        .message("DWELK_TL_ENUM", {{"enum_name", "clFinish"}, {"enum_value", 2}})
        .message("DWELK_TL_NEW_QUEUE", {at(1000), tid, {"queue", 0x51}})
        .message("DWELK_TL_ATTRIB_QUEUE_DEVICE_NAME", {at(1001), tid, {"queue", 0x51}, {"device_name", "Vosk-M52"}})
        .message("DWELK_TL_RET_QUEUE_CTX", {at(1002), tid, {"queue", 0x51}, {"ctx", 0x1f}})
        .message("DWELK_TL_NEW_COMMAND", {at(1010), tid, {"command", 0x61}})
        .message("DWELK_TL_ATTRIB_COMMAND_API_NAME", {at(1011), tid, {"command", 0x61}, {"api_name", 1}})
        .message("DWELK_TL_RET_COMMAND_QUEUE", {at(1020), tid, {"command", 0x61}, {"queue", 0x51}})
        .message("DWELK_TL_NEW_CLOSURE", {at(1030), tid, {"closure", 0x71}})
        .message("DWELK_TL_ATTRIB_KERNEL_NAME", {at(1031), tid, {"kernel", 0x81}, {"name", "saxpy"}})
        .message("DWELK_TL_RET_CLOSURE_KERNEL", {at(1040), tid, {"closure", 0x71}, {"kernel", 0x81}})
        .message("DWELK_TL_RET_COMMAND_CLOSURE", {at(1050), tid, {"command", 0x61}, {"closure", 0x71}})
        .message("DWELK_TL_RET_CLOSURE_ATOM", {at(2000), tid, {"closure", 0x71}, {"atom", 0x91}})
        .message("DWELK_TL_NRET_CLOSURE_ATOM", {at(3000), tid, {"atom", 0x91}, {"closure", 0x71}})
        .message("DWELK_TL_ATTRIB_CLOSURE_TIMESTAMPS",
                 {at(3001), tid, {"closure", 0x71}, {"timestamp_start", 2100}, {"timestamp_end", 2900}})
        .message("DWELK_TL_DEL_CLOSURE", {at(3050), tid, {"closure", 0x71}})
        .message("DWELK_TL_DEL_COMMAND", {at(3100), tid, {"command", 0x61}})
        .message("DWELK_TL_ATTRIB_THREAD_API_NAME", {at(3200), tid, {"api_name", 2}})
        .message("DWELK_TL_BLOCK_QUEUE", {at(3300), tid, {"queue", 0x51}});
    return w.bytes();
}

TEST(vosk_uds_swtrace_protocol, a_plain_opencl_stream_gives_the_same_timeline_however_it_is_cut)
{
    const auto stream = channels::stream_bytes(opencl_stream());
    plain_stream_t<pass_one_sink_t> one;
    plain_stream_t<pass_two_sink_t> two;
    // The kernel's host call on the thread's track, its GPU job at the exact profiling times
    // (not the atom's approximate ones), the blocking call's job on the queue's "Sync" track.
    const std::vector<std::string> timeline = {
        "view_definition view_uid=19901127 task_key=-1 name=\"OpenCL\"",
        "track_definition view_uid=19901127 task_key=-1 parent=4294967295 track_uid=1 name=\"Host\"",
        "track_definition view_uid=19901127 task_key=-1 parent=1 track_uid=9 name=\"Thread 77\"",
        "cam_job 1040 view_uid=19901127 job_uid=3 track_uid=9 duration=0 colour=0x02000000 value=4294967295 task=- "
        "name=\"saxpy\" label=\"\" dependencies=[]",
        "cam_job 2100 view_uid=19901127 job_uid=1 track_uid=3 duration=800 colour=0x02000000 value=3 task=- "
        "name=\"saxpy\" label=\"\" dependencies=[]",
        "cam_job 3200 view_uid=19901127 job_uid=4 track_uid=6 duration=0 colour=0x04000000 value=4294967295 task=- "
        "name=\"clFinish\" label=\"\" dependencies=[]",
    };
    // The end step is not part of this run, so the jobs name tracks 3 and 6 although no definition
    // of those tracks has been written yet.
    EXPECT_EQ(channels::feed(two.factory(), stream), timeline);
    // Pass one reports a range instead of jobs: 1040 is the host call and 3200 the clFinish job,
    // the first and last job start times in the timeline above.
    EXPECT_EQ(channels::feed(one.factory(), stream),
              std::vector<std::string>{"end bounds=4:1040..4:3200 untimed_output=1"});

    // At the end of the pass the queue's tracks are defined under its context and device.
    std::vector<std::string> flushed = timeline;
    // Parents come before children: context 7, device 8, queue 5, then the queue's three tracks.
    // Only here do the uids used by the jobs get names: 3, which holds the GPU job, is "Execution"
    // and 6, which holds clFinish, is "Sync".
    flushed.insert(flushed.end(),
                   {
                       "track_definition view_uid=19901127 task_key=-1 parent=4294967295 track_uid=7 "
                       "name=\"OpenCL Context: 0x0000001f\"",
                       "track_definition view_uid=19901127 task_key=-1 parent=7 track_uid=8 name=\"Vosk-M52\"",
                       "track_definition view_uid=19901127 task_key=-1 parent=8 track_uid=5 name=\"Queue 0\"",
                       "track_definition view_uid=19901127 task_key=-1 parent=5 track_uid=3 name=\"Execution\"",
                       "track_definition view_uid=19901127 task_key=-1 parent=5 track_uid=6 name=\"Sync\"",
                       "track_definition view_uid=19901127 task_key=-1 parent=5 track_uid=4 name=\"Memory\"",
                   });
    // The fixtures are used a second time here; their factories start fresh generators, so the
    // uids match those of the earlier runs.
    const channels::channel_handlers_t handlers{one.factory(), two.factory(), one.end(), two.end(), one.uids(), two.uids()};
    EXPECT_EQ(channels::check_parity(handlers, stream), flushed);
}

TEST(vosk_uds_swtrace_protocol, malformed_streams_end_with_the_decoder_error)
{
    const auto at = test::swtrace_field_t{"timestamp", 1};
    const auto tid = test::swtrace_field_t{"thread_id", 2};
    // The error is kept without the suffix shared by all cases, which the loop below appends.
    struct case_t {
        std::string stream;
        std::string error;
    };
    std::vector<case_t> cases;
    {
        // The first two cases each spoil one number of the header: 5 in first place is refused as
        // the version, and 6 in second place as the pointer size.
        swtrace_stream_writer_t w({5, 8, 8});
        cases.push_back({w.bytes(), "Invalid version received"});
    }
    {
        swtrace_stream_writer_t w({4, 6, 8});
        cases.push_back({w.bytes(), "Invalid pointer size received"});
    }
    {
        swtrace_stream_writer_t w;
        // No message follows the directory, so the missing timestamp must be noticed while the
        // directory itself is read.
        w.directory({{0, "DWELK_TL_NEW_QUEUE", "tp", "queue", "ui"}});
        cases.push_back({w.bytes(), "could not find named argument 'timestamp' in message 'DWELK_TL_NEW_QUEUE'"});
    }
    {
        swtrace_stream_writer_t w;
        w.directory({{0, "DWELK_TL_NEW_QUEUE", "@tF", "queue", "ui"}}).message("DWELK_TL_NEW_QUEUE", {at, tid, {"queue", 0.5}});
        cases.push_back({w.bytes(), "could not extract swtrace field"});
    }
    {
        swtrace_stream_writer_t w;
        // With an empty directory no id is declared, so even 0 is invalid.
        w.directory({}).u32(0);
        cases.push_back({w.bytes(), "Invalid message id received"});
    }
    for (const case_t& c : cases) {
        plain_stream_t<pass_two_sink_t> two;
        // The thrown error must be the only line, so nothing may reach the sink before it.
        EXPECT_EQ(channels::feed(two.factory(), channels::stream_bytes(c.stream)),
                  std::vector<std::string>{"throw \"" + c.error + ": Invalid data was received for Vosk WUNEX protocol\""});
    }
}

TEST(vosk_uds_swtrace_protocol, hostile_sizes_end_like_a_cut_off_stream)
{
    // A directory count and a string length of 0xFFFFFFFF, each followed by a few bytes: the stream
    // then ends as a stream cut inside its directory or message does, silently.
    swtrace_stream_writer_t count;
    count.directory_count(0xFFFFFFFFu).u32(0).raw("abc");
    swtrace_stream_writer_t length;
    // The 24 filler bytes stand for the fields ahead of the name. Of the last nine bytes four are
    // the claimed length and five the letters, so the string falls far short of what it promises.
    length.directory(test::gpu_message_directory({"DWELK_TL_ATTRIB_KERNEL_NAME"}))
        .u32(0)
        .raw(std::string(24, '\x01'))
        .raw(std::string("\xFF\xFF\xFF\xFF" "saxpy", 9));
    swtrace_stream_writer_t cut_off;
    cut_off.directory(test::gpu_message_directory({"DWELK_TL_ATTRIB_KERNEL_NAME"}))
        .message("DWELK_TL_ATTRIB_KERNEL_NAME", {{"timestamp", 1}, {"thread_id", 2}, {"kernel", 3}, {"name", "saxpy"}});
    // The name is the last field, so dropping two bytes breaks the message off before its end.
    const std::string truncated = cut_off.bytes().substr(0, cut_off.bytes().size() - 2);
    for (const std::string& stream : {count.bytes(), length.bytes(), truncated}) {
        plain_stream_t<pass_one_sink_t> one;
        plain_stream_t<pass_two_sink_t> two;
        EXPECT_EQ(channels::feed(two.factory(), channels::stream_bytes(stream)), std::vector<std::string>{});
        // Unlike the complete stream, these give no bounds line in pass one, as no job was ever
        // timed.
        EXPECT_EQ(channels::feed(one.factory(), channels::stream_bytes(stream)), std::vector<std::string>{});
    }
}

TEST(vosk_uds_swtrace_protocol, finish_applies_what_the_activity_parser_still_holds)
{
    const testing::gpu_capture_properties_t capture;
    swtrace_stream_writer_t w;
    w.directory(test::gpu_message_directory(
        {"KVORN_TL_NEW_CTX", "KVORN_TL_NEW_LPU", "KVORN_TL_NEW_ATOM", "KVORN_TL_RET_ATOM_LPU", "KVORN_TL_NRET_ATOM_LPU"}));
    w.message("KVORN_TL_NEW_CTX", {{"timestamp", 10}, {"ctx", 0xC1}, {"ctx_nr", 1}})
        .message("KVORN_TL_NEW_LPU", {{"timestamp", 11}, {"lpu", 0x10}, {"lpu_nr", 2}, {"lpu_fn", 0}})
        .message("KVORN_TL_NEW_ATOM", {{"timestamp", 12}, {"atom", 0xA1}, {"atom_nr", 5}})
        .message("KVORN_TL_RET_ATOM_LPU", {{"timestamp", 13}, {"atom", 0xA1}, {"lpu", 0x10}, {"attrib_match_list", ""}})
        .message("KVORN_TL_NRET_ATOM_LPU", {{"timestamp", 14}, {"atom", 0xA1}, {"lpu", 0x10}});

    // The parser and both protocols write to this one sink, so its lines accumulate across the
    // whole test.
    channels::recording_pass_two_sink_t sink;
    const auto parser = std::make_shared<vosk_uds_paskel_activity_parser_t<pass_two_sink_t>>(sink, 9, capture.properties);
    // Both timelines have begun, so the kernel's events wait for the user-space ones.
    parser->processor().set_dwelk_seen();
    parser->processor().set_kvorn_seen();
    const auto generator = std::make_shared<opencl::opencl_cam_generator_t<pass_two_sink_t>>();
    // The protocol shares the parser with the test, so the two flags set on its processor above
    // already hold when the bytes arrive.
    vosk_uds_swtrace_protocol_t<pass_two_sink_t> protocol(2, sink, parser, generator);
    protocol.consume(reinterpret_cast<const std::byte*>(w.bytes().data()), w.bytes().size());
    // Without this check the test could not tell events released by finish from events written
    // during consume.
    EXPECT_EQ(sink.lines, std::vector<std::string>{});
    protocol.finish();
    // Only the atom's arrival on and departure from the LPU give output: slot 1 at 13 and slot 0
    // at 14. The context, LPU and atom announcements at 10 to 12 leave no line.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "activity_switch 13 core=- task=- counter=capture:102 slot=1 activity=0",
                              "activity_switch 14 core=- task=- counter=capture:102 slot=0 activity=0",
                          }));
    // A plain stream has no parser to flush.
    vosk_uds_swtrace_protocol_t<pass_two_sink_t> plain(0, sink, nullptr, generator);
    plain.finish();
    // The two lines are those of the first protocol, so finishing with a null parser must neither
    // fail nor add output.
    EXPECT_EQ(sink.lines.size(), 2u);
}

}
}
