/*
 * Checks how the frames of external channels, some cut inside a message, become an index of timed
 * pieces per channel. A test builds frames, and channel_capture_t writes them to a scratch data
 * file, decodes them one by one through the pass-one fixture and hands the collected channels to
 * process_external_frames_to_intermediate_state::run. Scripted handlers log their calls, so a test
 * can compare the index entries as well as the order of create, consume and finish. Expected
 * offsets are worked out from the positions of the frames in the data file.
 */
#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"

#include "pass_one_fixture.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/tracepoint_format_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/channels/scripted_channel.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_one {
namespace {

using state::external_channel_t;
using state::external_index_entry_t;
using state::external_protocol_t;

state::timestamp_tuple_t at(std::uint64_t t)
{
    return {state::clock_source_t::monotonic_delta, t};
}

/// Frames written into data file 0 of a scratch capture and decoded by pass one, as the walk does.
struct channel_capture_t {
    // Copies each payload, because the list passed in is often a temporary that is gone by the
    // time run() decodes. payloads and file.positions() have to grow together, since run() pairs
    // them by index.
    channel_capture_t& frames(const std::vector<test::frame_t>& added)
    {
        for (const test::frame_t& frame : added) {
            file.frame(frame);
            payloads.push_back(frame.payload);
        }
        return *this;
    }

    // The data file is written first, then each payload is decoded at its recorded position, and
    // only then are the channels taken from the index. The payloads are not cleared, so a second
    // call would decode the same frames again.
    state::external_channel_index_t run(const pass_one_channel_handlers_t& handlers)
    {
        capture.write_data_file(0, file);
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            const test::frame_position_t& position = file.positions()[i];
            // The 0 is the data file number used in write_data_file above, so the decoded
            // addresses point at the bytes just written.
            pass_one.decoder.process_frame({0, position.offset, position.length}, testing::cursor_over(payloads[i]));
        }
        auto channels = pass_one.index.take_external_sub_frames();
        return process_external_frames_to_intermediate_state::run(pass_one.state, channels, data_files, handlers);
    }

    /// Scripted handlers that log what they are given, by channel number.
    pass_one_channel_handlers_t scripted()
    {
        pass_one_channel_handlers_t handlers;
        // The lambda captures this and the channels get a pointer to log, so neither may outlive
        // this object.
        handlers.create = [this](const external_channel_t& channel, const vm_event_consumer_and_state_t&,
                                 state::external_frame_intermediate_index_builder_t& builder) {
            // channel_no is not the descriptor: the channel on fd 3 in the first test logs "create
            // 1".
            log.push_back("create " + std::to_string(channel.channel_no));
            return std::make_unique<test::scripted_pass_one_channel_t>(builder, &log);
        };
        return handlers;
    }

    // The declaration order matters: capture is built from folder, and data_files from capture.
    test::scratch_directory_t folder;
    test::capture_writer_t capture{folder.path() / "capture"};
    capture::data_mapping_set_t data_files{capture.root()};
    test::data_file_builder_t file;
    std::vector<std::string> payloads;
    testing::pass_one_fixture_t pass_one;
    std::vector<std::string> log;
};

TEST(process_external_frames, reorderable_channels_index_each_message_and_merge_close_ones)
{
    channel_capture_t c;
    // "t100;t200;u;w;t9000;" on fd 3, cut inside the first message and the warning.
    const std::string stream = test::channel_stream("ANNOTATE 3", "t100;t200;u;w;t9000;");
    // The header takes 11 bytes, so cuts at 13 and 24 give the pieces "t1", "00;t200;u;w" and
    // ";t9000;". These are the 2, 11 and 7 bytes of the consume log, which leaves the header out.
    c.frames(test::channel_frames(3, stream, {13, 24}));
    const state::external_channel_index_t index = c.run(c.scripted());

    const external_channel_t channel{external_protocol_t::annotate_v3, 0, 0, 3, 1, false};
    ASSERT_EQ(index.channels.size(), 1u);
    // In the second piece "u;" and the cut "w" have no time of their own and are listed at 200,
    // the time reached before them.
    const auto& entries = index.channels.at(channel);
    EXPECT_TRUE(entries.sortable);
    const auto& positions = c.file.positions();
    // Two bytes come before the data in each frame. The first frame also holds the header, ten
    // characters and one end byte, which no entry covers.
    const std::uint64_t first = positions[0].offset + 2 + 11;
    const std::uint64_t second = positions[1].offset + 2;
    const std::uint64_t third = positions[2].offset + 2;
    // The first piece holds "t1" of "t100;": one untimed cut. The second ends "t100;" and
    // "t200;", which merge, then "u;" and the start of "w;"; the third ends "w;", whose warning
    // keeps it apart from the untimed cuts before and the timed one after.
    EXPECT_EQ(entries.entries,
              (std::vector<external_index_entry_t>{
                  {{0, first, 2}, {}, {}, true},
                  {{0, second, 8}, at(100), at(200), false},
                  {{0, second + 8, 2}, at(200), at(200), true},
                  {{0, second + 10, 1}, at(200), at(200), true},
                  {{0, third, 1}, {}, {}, false},
                  {{0, third + 1, 6}, at(9000), at(9000), false},
              }));
    EXPECT_EQ(c.log, (std::vector<std::string>{"create 1", "consume 2", "consume 11", "consume 7", "finish"}));
}

TEST(process_external_frames, other_channels_keep_whole_pieces_and_untimed_channels_stay_out)
{
    channel_capture_t c;
    // The first header takes 9 bytes, so after the 2 leading frame bytes the messages start at
    // offset 11. The times 50 and 20 run backwards on purpose: the piece spans 20 to 50, and the
    // untimed "u;" after it is listed at 50, the latest time, not at 20, the last one.
    c.frames({test::external_frame_builder_t().data(1, test::channel_stream("PERFETTO", "t50;t20;")).frame(),
              test::external_frame_builder_t().data(1, "u;").frame(),
              test::external_frame_builder_t().data(2, test::channel_stream("NEVRIX_V1", "u;u;")).frame(),
              test::external_frame_builder_t().data(5, test::channel_stream("anything", "t1;")).frame()});
    const state::external_channel_index_t index = c.run(c.scripted());

    const external_channel_t perfetto{external_protocol_t::perfetto, 0, 0, 1, 1, false};
    // The untimed channel still gets a handler and its 4 bytes. It is dropped only after it has
    // finished, as no message gave it a time.
    ASSERT_EQ(index.channels.size(), 1u) << "the untimed and the unknown channels are left out";
    const auto& positions = c.file.positions();
    EXPECT_FALSE(index.channels.at(perfetto).sortable);
    EXPECT_EQ(index.channels.at(perfetto).entries,
              (std::vector<external_index_entry_t>{{{0, positions[0].offset + 11, 8}, at(20), at(50), false},
                                                   {{0, positions[1].offset + 2, 2}, at(50), at(50), true}}));
    // The unknown channel's data reaches no handler.
    EXPECT_EQ(c.log, (std::vector<std::string>{"create 1", "consume 8", "consume 2", "finish", "create 2", "consume 4",
                                               "finish"}));
}

TEST(process_external_frames, a_channel_of_warnings_only_is_kept_and_the_gpu_timeline_start_is_its_earliest_job)
{
    channel_capture_t c;
    c.frames({test::external_frame_builder_t().data(4, test::channel_stream("FTRACE 1", "w;w;")).frame(),
              test::external_frame_builder_t().data(6, test::channel_stream("VOSK_GRAPHICS 1", "t10;")).frame()});
    pass_one_channel_handlers_t handlers = c.scripted();
    // The bounds arrive as 700, 400, 900, so neither the first nor the last value passes for the
    // earliest.
    handlers.gpu_timeline = [](const vm_event_consumer_and_state_t&,
                               state::external_frame_intermediate_index_builder_t& builder) {
        builder.bounds.extend(at(700));
        builder.bounds.extend(at(400));
        builder.bounds.extend(at(900));
    };
    const state::external_channel_index_t index = c.run(handlers);
    const external_channel_t ftrace{external_protocol_t::ftrace_v1, 0, 0, 4, 1, false};
    ASSERT_EQ(index.channels.size(), 2u);
    const auto& positions = c.file.positions();
    // Both warnings share one entry of 4 bytes without a time. Unlike the untimed messages of the
    // test before, they are enough to keep the channel.
    EXPECT_EQ(index.channels.at(ftrace).entries,
              (std::vector<external_index_entry_t>{{{0, positions[0].offset + 11, 4}, {}, {}, false}}));
    EXPECT_EQ(index.gpu_timeline_starts, (std::map<state::vm_uid_t, state::timestamp_tuple_t>{{0, at(400)}}));
}

TEST(process_external_frames, unknown_channels_get_no_handler_and_are_dropped)
{
    channel_capture_t unknown;
    // Only the version differs from the accepted "FTRACE 1", so a known name alone does not make a
    // channel known.
    unknown.frames({test::external_frame_builder_t().data(1, test::channel_stream("FTRACE 3", "t1;")).frame()});
    pass_one_channel_handlers_t handlers;
    handlers.create = [](const state::external_channel_t&, const vm_event_consumer_and_state_t&,
                         state::external_frame_intermediate_index_builder_t&)
        -> std::unique_ptr<pass_two::external_protocol_processor_t> {
        // ADD_FAILURE goes on after reporting. FAIL would return without a value, which this
        // lambda's return type does not allow.
        ADD_FAILURE() << "a handler was asked for";
        return nullptr;
    };
    EXPECT_TRUE(unknown.run(handlers).channels.empty());
}

}
}
