/*
 * Feeds byte chunks to the tracker, one file descriptor at a time, and compares the channel pieces
 * it returns. Bytes up to the first line end are held back and choose the protocol; after that the
 * channel is open and later bytes come out as pieces with their place in the frame. Closing a
 * descriptor drops this state, so its next bytes are read as a first line again. Expected channels
 * list protocol, machine, index within the protocol, descriptor, channel number and a flag.
 */
#include "zqcformat/pass_one/external_protocol_tracker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

std::span<const std::byte> bytes_of(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

/// The pieces the tracker gives for the chunks of one fd, each chunk at frame offset 3.
std::vector<std::optional<external_channel_piece_t>> feed(external_protocol_tracker_t& tracker, std::int32_t fd,
                                                          const std::vector<std::string>& chunks)
{
    std::vector<std::optional<external_channel_piece_t>> pieces;
    for (const std::string& chunk : chunks) {
        pieces.push_back(tracker.on_channel_data(fd, 3, bytes_of(chunk)));
    }
    return pieces;
}

TEST(external_protocol_tracker, a_first_line_split_over_frames_names_the_channel_and_its_data_follows_the_line_end)
{
    external_protocol_tracker_t tracker;
    const auto pieces = feed(tracker, 5, {"FTRA", "CE 2\npage", "more"});
    const external_channel_t channel{external_protocol_t::ftrace_v2, 0, 0, 5, 1, false};
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(pieces[0]);
    // The line end is the fifth byte of the second chunk, so data starts 5 bytes into a chunk that
    // itself lies at 3: offset 8, with the 4 bytes of "page" left.
    EXPECT_EQ(pieces[1], (external_channel_piece_t{channel, 3 + 5, 4}));
    EXPECT_EQ(pieces[2], (external_channel_piece_t{channel, 3, 4}));
}

TEST(external_protocol_tracker, names_every_protocol_by_its_exact_first_line)
{
    struct case_t {
        std::string line;
        external_protocol_t protocol;
    };
    // The match is on the whole line and on case: a trailing space, a lower-case name or an empty
    // line still opens a channel, but with the unknown protocol.
    const std::vector<case_t> cases = {
        {"VOSK_GRAPHICS 1", external_protocol_t::vosk_graphics_v1}, {"ANNOTATE 1", external_protocol_t::annotate_v1},
        {"ANNOTATE 3", external_protocol_t::annotate_v3},           {"ANNOTATE 5", external_protocol_t::annotate_v5},
        {"NEVRIX_V1", external_protocol_t::nevrix_v1},               {"FTRACE 1", external_protocol_t::ftrace_v1},
        {"FTRACE 2", external_protocol_t::ftrace_v2},                {"PERFETTO", external_protocol_t::perfetto},
        {"FTRACE 2 ", external_protocol_t::unknown},                 {"ANNOTATE 6", external_protocol_t::unknown},
        {"", external_protocol_t::unknown},                          {"ftrace 2", external_protocol_t::unknown},
    };
    for (const case_t& c : cases) {
        external_protocol_tracker_t tracker;
        // The x after the line end is needed to get a piece at all, since a chunk that ends with
        // its first line returns nothing.
        const auto piece = tracker.on_channel_data(1, 0, bytes_of(c.line + "\nx"));
        ASSERT_TRUE(piece) << c.line;
        EXPECT_EQ(piece->channel.protocol_type, c.protocol) << c.line;
    }
}

TEST(external_protocol_tracker, a_closed_fd_opens_a_new_channel_numbered_on_and_indexes_count_per_protocol)
{
    external_protocol_tracker_t tracker(0);
    // No piece comes back because no data follows the line, yet the channel is opened and takes
    // number 1. That is why descriptor 6 gets number 2 below.
    EXPECT_FALSE(tracker.on_channel_data(4, 0, bytes_of("FTRACE 2\n")));
    const auto annotate = tracker.on_channel_data(6, 0, bytes_of("ANNOTATE 1\nx"));
    tracker.on_channel_close(4);
    const auto again = tracker.on_channel_data(4, 0, bytes_of("FTRACE 2\ny"));
    const auto same = tracker.on_channel_data(6, 0, bytes_of("FTRACE 2\n"));
    ASSERT_TRUE(annotate && again && same);
    EXPECT_EQ(annotate->channel, (external_channel_t{external_protocol_t::annotate_v1, 0, 0, 6, 2, false}));
    // Reopened descriptor 4 gets the next channel number, 3, and index 1, because it is the second
    // channel of ftrace_v2. The annotate channel counts separately and keeps index 0.
    EXPECT_EQ(again->channel, (external_channel_t{external_protocol_t::ftrace_v2, 0, 1, 4, 3, false}));
    // An open channel takes every later byte as data, a first line's text included.
    EXPECT_EQ(same->channel, annotate->channel);
    EXPECT_EQ(same->length, 9u);

    // A close drops a first line still being read.
    EXPECT_FALSE(tracker.on_channel_data(8, 0, bytes_of("PERF")));
    tracker.on_channel_close(8);
    const auto fresh = tracker.on_channel_data(8, 0, bytes_of("ETTO\nz"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->channel.protocol_type, external_protocol_t::unknown);
    // The dropped partial line used up no number: channels 1 to 3 were opened before, so this one
    // is 4.
    EXPECT_EQ(fresh->channel.channel_no, 4);
}

TEST(external_protocol_tracker, gives_the_same_pieces_fed_whole_byte_by_byte_or_at_any_split)
{
    const std::string stream = "ANNOTATE 2\nabcdef";
    external_protocol_tracker_t whole;
    const auto expected = whole.on_channel_data(2, 0, bytes_of(stream));
    ASSERT_TRUE(expected);
    // The split stops before the end of the stream, so the second chunk has at least one data byte
    // and second can be dereferenced without a check.
    for (std::size_t split = 1; split < stream.size(); ++split) {
        external_protocol_tracker_t tracker;
        const auto first = tracker.on_channel_data(2, 0, bytes_of(stream.substr(0, split)));
        const auto second = tracker.on_channel_data(2, split, bytes_of(stream.substr(split)));
        // The data bytes come out once, wherever the split falls.
        std::uint64_t start = first ? first->offset : second->offset;
        std::uint64_t length = (first ? first->length : 0) + second->length;
        EXPECT_EQ(second->channel, expected->channel) << split;
        EXPECT_EQ(start, expected->offset) << split;
        EXPECT_EQ(length, expected->length) << split;
    }
    external_protocol_tracker_t bytewise;
    std::uint64_t data = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (const auto piece = bytewise.on_channel_data(2, i, bytes_of(stream.substr(i, 1)))) {
            EXPECT_EQ(piece->channel, expected->channel);
            data += piece->length;
        }
    }
    EXPECT_EQ(data, expected->length);
}

TEST(external_protocol_tracker, a_first_line_that_never_ends_keeps_its_pending_bytes_at_the_cap)
{
    external_protocol_tracker_t tracker;
    const std::string chunk(64 * 1024, 'A');
    for (int i = 0; i < 16; ++i) {
        ASSERT_FALSE(tracker.on_channel_data(7, 0, bytes_of(chunk)));
    }
    // The longest name has 15 bytes, so the limit is 16. The spare byte is what tells a longer
    // line from the name itself: with 15 kept bytes, the X in the last case would be lost and the
    // line would match.
    EXPECT_EQ(tracker.pending_line_limit(), std::string("VOSK_GRAPHICS 1").size() + 1);
    EXPECT_EQ(tracker.pending_line_length(7), tracker.pending_line_limit());

    const auto before = tracker.on_channel_data(9, 0, bytes_of("PERFETTO\n."));
    const auto piece = tracker.on_channel_data(7, 0, bytes_of("AAAA\ndata"));
    ASSERT_TRUE(before && piece);
    // Descriptor 7 sent bytes first but gets number 2, because a number is given when the first
    // line ends and descriptor 9 ended its line earlier.
    EXPECT_EQ(piece->channel, (external_channel_t{external_protocol_t::unknown, 0, 0, 7, 2, false}));
    EXPECT_EQ(piece->offset, 5u);
    EXPECT_EQ(tracker.pending_line_length(7), 0u);

    // A line one byte longer than the longest name is cut at the cap and still names nothing.
    external_protocol_tracker_t longer;
    const auto capped = longer.on_channel_data(1, 0, bytes_of("VOSK_GRAPHICS 1X\nd"));
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->channel.protocol_type, external_protocol_t::unknown);
}

}
}
