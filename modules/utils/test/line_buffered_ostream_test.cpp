/*
 * Checks when a line-buffering stream passes text on, and how it shows that its target failed. A
 * recording buffer stands behind the target and keeps each write as a separate string, so the
 * tests see where the writes were split and not just the joined text.
 */
#include "line_buffered_ostream.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

/// A target that keeps each write it receives apart and counts flushes.
class recording_buffer_t final : public std::streambuf {
public:
    std::vector<std::string> writes;
    int flushes = 0;

protected:
    // The buffer has no storage of its own, so a character put singly arrives here and counts as a
    // write.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            writes.emplace_back(1, traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        writes.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override
    {
        ++flushes;
        return 0;
    }
};

TEST(line_buffered_ostream, hands_each_line_over_in_one_write_and_the_rest_at_its_end)
{
    recording_buffer_t recorded;
    std::ostream target(&recorded);
    {
        // The inner scope ends the stream's life, which is when the unfinished "open" has to be
        // handed over.
        line_buffered_ostream_t lines(target);
        lines << std::setw(6) << 42 << " | " << 'x' << std::endl;
        lines << "two\nlines\n" << "open";
        EXPECT_EQ(recorded.writes, (std::vector<std::string> {"    42 | x\n", "two\n", "lines\n"}));
        EXPECT_GE(recorded.flushes, 3);
    }
    EXPECT_EQ(recorded.writes, (std::vector<std::string> {"    42 | x\n", "two\n", "lines\n", "open"}));
}

TEST(line_buffered_ostream, a_failing_target_fails_the_stream_at_the_line_it_refuses)
{
    // Ended by std::endl, a whole line in one insertion, and a line completing one begun before.
    for (const int way : {0, 1, 2}) {
        std::ostream target(nullptr);
        target.setstate(std::ios::badbit);
        line_buffered_ostream_t lines(target);
        if (way == 0) {
            lines << "lost" << std::endl;
        } else if (way == 1) {
            lines << "lost\n";
        } else {
            lines << "lo";
            // The text is still held back without a newline, so the failed target has not been
            // noticed yet.
            EXPECT_FALSE(lines.fail());
            lines << "st\n";
        }
        EXPECT_TRUE(lines.fail()) << way;
    }
}

}
}
