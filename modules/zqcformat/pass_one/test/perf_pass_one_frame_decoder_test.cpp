/*
 * Feeds hand-built frames to the pass-one frame decoder through a fixture and looks at what they
 * leave behind. The first byte picks the kind of frame; its content then ends up in the metadata,
 * the frame index or the SPE timer table. Channels and timer pairs carry over from one frame to
 * the next, so those tests send several frames to one fixture in a set order. Damaged input must
 * end in the expected codec error, or in an assertion failure where the type byte is missing or a
 * length is too large.
 */
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"

#include "pass_one_fixture.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/block_counter_frame_builder.hpp"
#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/metadata_frame_builder.hpp"
#include "test_support/capture/perf_sync_thread_frame_builder.hpp"
#include "test_support/capture/spe_aux_frame_builder.hpp"
#include "zqcformat/pass_one/frame_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::zqcformat::capture::perfprotocol {
namespace {

using pass_one::testing::expect_codec_error;
using pass_one::testing::pass_one_fixture_t;

TEST(perf_pass_one_frame_decoder, rejects_type_bytes_outside_the_table)
{
    // The byte 0xff is negative where char is signed, so the lookup has to treat the type as
    // unsigned.
    for (const char type : {'\x00', '\x02', '\x0d', '\x11', '\xff'}) {
        pass_one_fixture_t p;
        expect_codec_error([&] { p.process(test::raw_frame(std::string(1, type) + "abc")); },
                           codec_error_t::invalid_capture_frame_id, "Invalid capture frame id received");
    }
}

TEST(perf_pass_one_frame_decoder, requires_a_type_byte)
{
    pass_one_fixture_t p;
    // Calls the decoder directly with an empty cursor: a missing type byte is an assertion
    // failure, not a codec error.
    EXPECT_THROW(p.decoder.process_frame({0, 4, 0}, corvane::codec::byte_cursor_t()), assertion_failure_t);
}

TEST(perf_pass_one_frame_decoder, keeps_the_distinct_metadata_records_in_order)
{
    pass_one_fixture_t p;
    p.process(test::metadata_frame({{1, "suite"}, {0, "edition"}, {1, "suite"}}));
    p.process(test::metadata_frame({{0, "another"}, {7, ""}}));
    // This text has no end mark and runs up to the end of the frame; it is still kept.
    p.process(test::raw_frame(test::byte_writer_t().byte(16).packed(3).bytes("unterminated").data()));
    // Sorted by number and then by text, not by arrival: "another" from the second frame stands
    // before "edition" from the first. The repeated "suite" appears once, while number 0 keeps
    // both its texts.
    const analysis::capture_metadata_entries_t expected = {
        {0, 0, "another"}, {0, 0, "edition"}, {0, 1, "suite"}, {0, 3, "unterminated"}, {0, 7, ""}};
    EXPECT_EQ(p.record.metadata, expected);
}

TEST(perf_pass_one_frame_decoder, indexes_channel_pieces_of_interleaved_fds_after_their_first_lines)
{
    pass_one_fixture_t p;
    // The first lines are cut inside, the data of both fds interleaved, and fd 3 reopened.
    const auto a = test::channel_frames(3, test::channel_stream("ANNOTATE 1", "t1;t2;"), {4, 13});
    const auto b = test::channel_frames(4, test::channel_stream("FTRACE 2", "page"), {9});
    // The annotate stream is 17 bytes, 11 of them the first line with its newline. Cut at 4 and 13
    // it gives "ANNO", then seven bytes of line with "t1", then ";t2;", so its first frame adds no
    // piece. Closing fd 9, which was never opened, is accepted.
    const std::vector<test::frame_t> frames = {a[0], b[0], a[1], b[1], a[2],
                                               test::external_frame_builder_t().close(3).close(9).frame(),
                                               test::external_frame_builder_t().data(3, "PERFETTO\n").frame(),
                                               test::external_frame_builder_t().close(4).data(3, "pb").frame()};
    for (const test::frame_t& frame : frames) {
        p.process(frame);
    }
    const auto& channels = p.index.external_sub_frames();
    // Numbered in the order their first lines end.
    const state::external_channel_t annotate{state::external_protocol_t::annotate_v1, 0, 0, 3, 2, false};
    // b[0] holds the whole ftrace line while annotate's ends only in a[1], so ftrace gets 1 though
    // annotate began first.
    const state::external_channel_t ftrace{state::external_protocol_t::ftrace_v2, 0, 0, 4, 1, false};
    // Fd 3 was closed in between, so its new line opens channel 3 and the bytes do not join
    // annotate's.
    const state::external_channel_t perfetto{state::external_protocol_t::perfetto, 0, 0, 3, 3, false};
    ASSERT_EQ(channels.size(), 3u);
    // Frames sit at file offset 4; a data frame's bytes follow its type byte and its one-byte fd.
    EXPECT_EQ(channels.at(annotate), (std::vector<state::external_sub_frame_t>{{0, 4 + 2 + 7, 2}, {0, 4 + 2, 4}}));
    EXPECT_EQ(channels.at(ftrace), (std::vector<state::external_sub_frame_t>{{0, 4 + 2, 4}}));
    // The close pair before the data moves the data's offset.
    EXPECT_EQ(channels.at(perfetto), (std::vector<state::external_sub_frame_t>{{0, 4 + 4, 2}}));
}

TEST(perf_pass_one_frame_decoder, a_close_pair_cut_after_its_marker_is_input_too_short)
{
    pass_one_fixture_t closes;
    closes.process(test::external_frame_builder_t().close(3).close(4).frame());
    EXPECT_TRUE(closes.index.external_sub_frames().empty());

    pass_one_fixture_t cut;
    // The byte 0x7f starts a close pair, but no fd follows it.
    expect_codec_error([&] { cut.process(test::external_frame_builder_t().close(3).raw("\x7f").frame()); },
                       codec_error_t::input_too_short, "external.fd: Input too short");
}

TEST(perf_pass_one_frame_decoder, ignores_sync_thread_frames_without_their_fields)
{
    struct case_t {
        const char* name;
        std::string payload;
    };
    // Frames that stop before or right after the device number are left out quietly. Once one more
    // field is there, the frame has to be complete, as the cut one below shows by failing at the
    // tid.
    const case_t cases[] = {
        {"type byte only", "\x0f"},
        {"device number only", test::byte_writer_t().byte(15).packed(3).data()},
    };
    for (const case_t& c : cases) {
        pass_one_fixture_t p;
        EXPECT_NO_THROW(p.process(test::raw_frame(c.payload))) << c.name;
        EXPECT_TRUE(p.state.trackers.timestamps.spe_sync_tracker().sync_points().empty()) << c.name;
    }

    pass_one_fixture_t cut;
    expect_codec_error(
        [&] { cut.process(test::raw_frame(test::byte_writer_t().byte(15).packed(3).packed(10).data())); },
        codec_error_t::input_too_short, "perf_sync_thread.tid: Input too short");
}

TEST(perf_pass_one_frame_decoder, hands_sync_thread_pairs_to_the_timer_table)
{
    pass_one_fixture_t p;
    p.process(test::perf_sync_thread_frame(1, 10, 11, 24000000, {{1000, 5}, {2000, 29}}));
    p.process(test::perf_sync_thread_frame(2, 10, 11, 24000000, {{1500, 17}}));
    const auto& tracker = p.state.trackers.timestamps.spe_sync_tracker();
    EXPECT_EQ(tracker.freq(), 24000000u);
    // The table is keyed by the second number of each pair. Both frames share it, so 17 from the
    // second frame sorts between 5 and 29 from the first.
    EXPECT_EQ(tracker.sync_points(), (std::map<std::uint64_t, std::uint64_t> {{5, 1000}, {17, 1500}, {29, 2000}}));
}

TEST(perf_pass_one_frame_decoder, indexes_spe_aux_bytes_and_checks_their_length)
{
    pass_one_fixture_t p;
    const test::frame_t frame = test::spe_aux_frame(2, 4096, "spe!", std::nullopt, "tail");
    p.process(frame);
    // Searching for the data keeps the expected offset independent of the width of the fields
    // before it; the 4 added below is the frame's place in the file.
    const std::size_t data_offset = frame.payload.find("spe!");
    const std::vector<state::spe_aux_piece_t> expected = {{0, 4 + data_offset, 4, 4096, 4}};
    EXPECT_EQ(p.index.spe_aux_pieces().at(0).at(2), expected);

    pass_one_fixture_t too_long;
    try {
        too_long.process(test::spe_aux_frame(2, 0, "spe!", 5));
        ADD_FAILURE() << "length beyond the frame accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "length <= frame_iter.remaining()");
    }
}

TEST(perf_pass_one_frame_decoder, cuts_counter_blocks_into_timed_groups)
{
    pass_one_fixture_t p;
    const test::frame_t frame = test::block_counter_frame_builder_t(3).monotonic_delta_time(50).record(7, 1).frame();
    p.process(frame);
    const auto& pieces = p.index.whole_frame_pieces().at(0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].frame_address, pass_one_fixture_t::address_of(frame));
    EXPECT_EQ(pieces[0].timestamp, (state::timestamp_tuple_t {state::clock_source_t::monotonic_delta, 50}));
    EXPECT_EQ(pieces[0].device_no, 3);

    pass_one_fixture_t cut;
    expect_codec_error([&] { cut.process(test::block_counter_frame_builder_t(3).raw("\x09").frame()); },
                       codec_error_t::input_too_short, "block_counter.record.value: Input too short");
}

// A group takes a new time only after more than 1000 values, however the values are spelled
// (one-byte or longer keys, short or long values): every value of a run counts.
TEST(perf_pass_one_frame_decoder, counts_every_counter_value_towards_the_cut_of_a_group)
{
    struct case_t {
        std::int32_t key;
        std::int64_t value;
        int values;
        std::size_t pieces;
    };
    // Runs of 1000 and 1001 test the limit from both sides: the group stays whole at 1000 and is
    // cut at 1001.
    const case_t cases[] = {
        {7, 1, 1000, 1},         {7, 1, 1001, 2},        {300, 1, 1001, 2},
        {7, std::int64_t{1} << 60, 1001, 2}, {-9, -70000, 1000, 1}, {-9, -70000, 1001, 2},
    };
    for (const case_t& c : cases) {
        test::block_counter_frame_builder_t frame(3);
        frame.monotonic_delta_time(50).core(4);
        for (int i = 0; i < c.values; ++i) {
            frame.record(c.key, c.value);
        }
        // Taken before the second time is written, so it is where that time record starts, and the
        // new group must start there too.
        const std::size_t cut_at = frame.size();
        frame.monotonic_delta_time(60).record(c.key, c.value);
        pass_one_fixture_t p;
        p.process(frame.frame());
        const auto& pieces = p.index.whole_frame_pieces().at(0);
        ASSERT_EQ(pieces.size(), c.pieces) << c.key << " " << c.values;
        // The time and core records are not values; the one after the second time is.
        EXPECT_EQ(p.record.block_counter_values, static_cast<std::uint64_t>(c.values) + 1) << c.key << " " << c.values;
        EXPECT_EQ(pieces[0].timestamp, (state::timestamp_tuple_t {state::clock_source_t::monotonic_delta, 50}));
        // The first group opens at the time, before the core record.
        EXPECT_EQ(pieces[0].device_no, 3);
        if (c.pieces == 2) {
            // The second group opens after the core record and so carries core 4, unlike the
            // first.
            EXPECT_EQ(pieces[1].device_no, 4);
            EXPECT_EQ(pieces[1].from_offset, cut_at);
            EXPECT_EQ(pieces[1].timestamp, (state::timestamp_tuple_t {state::clock_source_t::monotonic_delta, 60}));
        }
    }
}

}
}
