/*
 * Drives the push/pop annotation tracker through a fixture and compares every record it writes, as
 * text lines, with the exact expected list. A push names the group and the channel on first use
 * and then writes its text, while a pop writes an empty text on the channel of the level it ends.
 * Source numbers come from the interner the fixture owns, start at 2 here and follow the order in
 * which names are first seen. Adding a call to a test can therefore shift the numbers expected
 * after it.
 */
#include "zqcformat/pass_two/push_pop_annotation_tracker.hpp"

#include "zqcformat/pass_two/async_annotation_tracker.hpp"

#include "recording_annotations.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::zqcformat::pass_two {
namespace {

using testing::lines_t;
using testing::u7;
using testing::u8;
using fixture_t = testing::tracker_fixture_t<push_pop_annotation_tracker_t>;

// Levels count up from the lowest 32-bit channel number: "inflate" gets -2147483648 and "measure",
// pushed inside it, gets -2147483647. The pops at 30 and 40 close them in reverse order. "draw"
// then starts again at the outermost channel, and no group or channel line is repeated.
TEST(push_pop_annotation_tracker, each_level_is_a_channel_named_once_and_a_pop_ends_the_innermost)
{
    fixture_t f;
    f.tracker.push(10, u7, 0x1000000, "Android Flamechart", "inflate");
    f.tracker.push(20, u7, 0x2000000, "Android Flamechart", "measure");
    f.tracker.pop(30, u7, "Android Flamechart");
    f.tracker.pop(40, u7, "Android Flamechart");
    f.tracker.pop(50, u7, "Android Flamechart");
    f.tracker.push(60, u7, 0x3000000, "Android Flamechart", "draw");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "10 u7 group 2 0 'Android Flamechart'",
                                       "10 u7 channel 2 -2147483648 group 0 'Android Flamechart'",
                                       "10 u7 text 2 -2147483648 1000000 'inflate'",
                                       "20 u7 channel 2 -2147483647 group 0 'Android Flamechart'",
                                       "20 u7 text 2 -2147483647 2000000 'measure'",
                                       "30 u7 text 2 -2147483647 ffd0d0d0 ''",
                                       "40 u7 text 2 -2147483648 ffd0d0d0 ''",
                                       // The third pop found no open level; the outermost channel keeps its name.
                                       "60 u7 text 2 -2147483648 3000000 'draw'",
                                   }));
}

// The pop of "never pushed" writes no line but takes source 2, which is why "g" is numbered 3.
// Stacks belong to a thread, so the pop on u7 leaves the level that u8 opened alone.
TEST(push_pop_annotation_tracker, pops_of_unknown_stacks_write_nothing_but_intern_the_name)
{
    fixture_t f;
    f.tracker.pop(10, u7, "never pushed");
    f.tracker.push(20, u8, 1, "g", "t");
    f.tracker.pop(30, u7, "g");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "20 u8 group 3 0 'g'",
                                       "20 u8 channel 3 -2147483648 group 0 'g'",
                                       "20 u8 text 3 -2147483648 1 't'",
                                   }));
}

TEST(push_pop_annotation_tracker, a_line_break_splits_the_group_name_into_group_and_channel_names)
{
    struct case_t {
        std::string group_name;
        std::string group;
        std::string channel;
    };
    // The first carriage return or line feed splits the name and later ones stay in the channel
    // name, so "a \r b\nc" gives "a" and "b\nc". Both halves lose leading and trailing blanks and
    // low control characters, but 0x7f and bytes above it stay. Without a break, the one trimmed
    // name serves as both.
    const case_t cases[] = {
        {"Render\n Thread ", "Render", "Thread"},
        {" Render ", "Render", "Render"},
        {"\t Main\r\n\x01Loop\x7f", "Main", "Loop\x7f"},
        {"a \r b\nc", "a", "b\nc"},
        {" \n ", "", ""},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const case_t& c : cases) {
        fixture_t f;
        f.tracker.push(10, u7, 1, c.group_name, "t");
        ASSERT_EQ(f.annotations.lines.size(), 3u) << c.group_name;
        EXPECT_EQ(f.annotations.lines[0], "10 u7 group 2 0 '" + c.group + "'") << c.group_name;
        EXPECT_EQ(f.annotations.lines[1], "10 u7 channel 2 -2147483648 group 0 '" + c.channel + "'") << c.group_name;
    }
}

TEST(push_pop_annotation_tracker, shares_the_interner_with_the_asynchronous_tracker_in_another_namespace)
{
    fixture_t f;
    async_annotation_tracker_t<testing::recording_annotations_t> async{f.names, f.annotations};
    // The asynchronous tracker numbers channels down from 2147483647. Its "same" keeps source 2
    // even after the push tracker has received 3 for the same text, so the two never share a
    // source.
    async.begin(10, u7, 1, 1, "same", "a");
    f.tracker.push(20, u7, 1, "same", "b");
    async.begin(30, u7, 2, 1, "same", "c");
    EXPECT_EQ(f.annotations.lines, (lines_t{
                                       "10 u7 group 2 0 'same'",
                                       "10 u7 channel 2 2147483647 group 0 'same'",
                                       "10 u7 text 2 2147483647 1 'a'",
                                       "20 u7 group 3 0 'same'",
                                       "20 u7 channel 3 -2147483648 group 0 'same'",
                                       "20 u7 text 3 -2147483648 1 'b'",
                                       "30 u7 channel 2 2147483646 group 0 'same'",
                                       "30 u7 text 2 2147483646 1 'c'",
                                   }));
}

TEST(push_pop_annotation_tracker, the_end_of_stream_ends_only_the_innermost_open_level_of_each_stack)
{
    fixture_t f;
    f.tracker.push(10, u8, 1, "g", "outer");
    f.tracker.push(20, u8, 1, "g", "inner");
    f.tracker.push(30, u7, 1, "g", "alone");
    f.tracker.pop(40, u7, "g");
    f.annotations.lines.clear();
    f.tracker.end_of_stream(99);
    // On u8 only "inner" gets an end record, and "outer" stays open. The later push therefore
    // lands on level -2147483647 again. The stack of u7 was already empty and adds nothing.
    EXPECT_EQ(f.annotations.lines, (lines_t{"99 u8 text 2 -2147483647 ffd0d0d0 ''"}));
    // The level is closed for good: a later push opens it again without naming its channel.
    f.annotations.lines.clear();
    f.tracker.push(100, u8, 1, "g", "again");
    EXPECT_EQ(f.annotations.lines, (lines_t{"100 u8 text 2 -2147483647 1 'again'"}));
}

}
}
