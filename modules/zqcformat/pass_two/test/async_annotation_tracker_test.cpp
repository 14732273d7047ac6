/*
 * Checks which annotation lines the tracker writes as async slices, told apart by cookies, begin
 * and end. Each test drives a fresh fixture and compares the recorded lines exactly, order
 * included. A channel is announced once, before its first text, and an end shows up as an empty
 * text with ffd0d0d0. Several tests clear the recorded lines midway to compare just the later
 * calls; the tracker keeps its channels and open cookies through that.
 */
#include "zqcformat/pass_two/async_annotation_tracker.hpp"

#include "recording_annotations.hpp"

#include <gtest/gtest.h>

namespace corvane::zqcformat::pass_two {
namespace {

using testing::lines_t;
using testing::u7;
using testing::u8;
using fixture_t = testing::tracker_fixture_t<async_annotation_tracker_t>;

TEST(async_annotation_tracker, open_cookies_get_channels_counted_down_and_an_ended_one_is_reused_unnamed)
{
    fixture_t f;
    f.tracker.begin(10, u7, 1, 0x1000000, "Android Async", "load");
    f.tracker.begin(20, u7, 2, 0x2000000, "Android Async", "parse");
    // This gives back channel 2147483647, so cookie 3 takes it instead of 2147483645. No second
    // channel line follows, because the channel was already named at 10.
    f.tracker.end(30, u7, 1, "Android Async");
    f.tracker.begin(40, u7, 3, 0x3000000, "Android Async", "draw");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "10 u7 group 2 0 'Android Async'",
                                       "10 u7 channel 2 2147483647 group 0 'Android Async'",
                                       "10 u7 text 2 2147483647 1000000 'load'",
                                       "20 u7 channel 2 2147483646 group 0 'Android Async'",
                                       "20 u7 text 2 2147483646 2000000 'parse'",
                                       "30 u7 text 2 2147483647 ffd0d0d0 ''",
                                       "40 u7 text 2 2147483647 3000000 'draw'",
                                   }));
}

TEST(async_annotation_tracker, free_channels_are_taken_largest_first)
{
    fixture_t f;
    // Cookies 1, 2 and 3 get channels 2147483647, 2147483646 and 2147483645.
    for (std::uint32_t cookie = 1; cookie <= 3; ++cookie) {
        f.tracker.begin(10, u7, cookie, 1, "g", "t");
    }
    // Ending the lowest channel first still leaves the largest one to be taken next.
    f.tracker.end(20, u7, 3, "g");
    f.tracker.end(20, u7, 1, "g");
    f.annotations.lines.clear();
    // Cookie 4 takes 2147483647. Cookie 5 then gets 2147483645, since cookie 2 still holds
    // 2147483646.
    f.tracker.begin(30, u7, 4, 1, "g", "next");
    f.tracker.begin(30, u7, 5, 1, "g", "after");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "30 u7 text 2 2147483647 1 'next'",
                                       "30 u7 text 2 2147483645 1 'after'",
                                   }));
}

TEST(async_annotation_tracker, ends_that_match_no_open_cookie_of_the_thread_write_nothing)
{
    fixture_t f;
    // Nothing has begun yet. That cookie 1 later closes on 2147483647 shows this end used up no
    // channel.
    f.tracker.end(5, u7, 9, "g");
    f.tracker.begin(10, u7, 1, 1, "g", "t");
    f.annotations.lines.clear();
    // Never begun, begun on another thread, in another group, or already ended.
    f.tracker.end(20, u7, 2, "g");
    f.tracker.end(20, u8, 1, "g");
    f.tracker.end(20, u7, 1, "h");
    f.tracker.end(30, u7, 1, "g");
    f.tracker.end(40, u7, 1, "g");
    EXPECT_EQ(f.annotations.lines, (lines_t{"30 u7 text 2 2147483647 ffd0d0d0 ''"}));
}

TEST(async_annotation_tracker, a_begin_for_an_open_cookie_writes_on_its_channel)
{
    fixture_t f;
    f.tracker.begin(10, u7, 1, 1, "g", "first");
    // The second begin writes its text with no closing text in between and takes no new channel.
    f.tracker.begin(20, u7, 1, 2, "g", "again");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "10 u7 group 2 0 'g'",
                                       "10 u7 channel 2 2147483647 group 0 'g'",
                                       "10 u7 text 2 2147483647 1 'first'",
                                       "20 u7 text 2 2147483647 2 'again'",
                                   }));
}

TEST(async_annotation_tracker, each_thread_and_group_is_a_track_of_its_own)
{
    fixture_t f;
    // The group name decides the id: 'g' is 2 on both threads and 'h' is 3. Channels start again
    // at 2147483647 for each thread and group, so cookie 1 can be open three times at once.
    f.tracker.begin(10, u7, 1, 1, "g", "a");
    f.tracker.begin(20, u8, 1, 1, "g", "b");
    f.tracker.begin(30, u7, 1, 1, "h", "c");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "10 u7 group 2 0 'g'",
                                       "10 u7 channel 2 2147483647 group 0 'g'",
                                       "10 u7 text 2 2147483647 1 'a'",
                                       "20 u8 group 2 0 'g'",
                                       "20 u8 channel 2 2147483647 group 0 'g'",
                                       "20 u8 text 2 2147483647 1 'b'",
                                       "30 u7 group 3 0 'h'",
                                       "30 u7 channel 3 2147483647 group 0 'h'",
                                       "30 u7 text 3 2147483647 1 'c'",
                                   }));
}

TEST(async_annotation_tracker, the_end_of_stream_ends_every_open_cookie_and_frees_its_channel)
{
    fixture_t f;
    // The order of these begins matters. 'h' comes first and gets id 2, leaving 3 for 'g'. On u7,
    // cookie 6 begins before cookie 5 and so holds the larger channel; closing by ascending cookie
    // then puts 2147483646 ahead of 2147483647.
    f.tracker.begin(10, u8, 6, 1, "h", "x");
    f.tracker.begin(10, u7, 6, 1, "g", "y");
    f.tracker.begin(10, u7, 5, 1, "g", "z");
    f.annotations.lines.clear();
    f.tracker.end_of_stream(99);
    // Tracks by (group id, thread), cookies ascending within a track.
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "99 u8 text 2 2147483647 ffd0d0d0 ''",
                                       "99 u7 text 3 2147483646 ffd0d0d0 ''",
                                       "99 u7 text 3 2147483647 ffd0d0d0 ''",
                                   }));
    f.annotations.lines.clear();
    // No cookie is open any more, so a second end of stream writes nothing. Cookie 7 then gets
    // 2147483647 without a channel line, which shows that channel names outlast the end of stream.
    f.tracker.end_of_stream(100);
    f.tracker.begin(110, u7, 7, 1, "g", "reused");
    EXPECT_EQ(f.annotations.lines, (lines_t{"110 u7 text 3 2147483647 1 'reused'"}));
}

}
}
