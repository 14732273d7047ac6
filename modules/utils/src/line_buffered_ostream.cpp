/*
 * Text collects in line_ until a line feed completes it, then hand_over writes it to the target
 * and flushes. The buffer sets no put area, so single characters come through overflow, while
 * longer texts come through xsputn.
 */
#include "line_buffered_ostream.hpp"

namespace corvane::trelvis {

line_buffered_ostream_t::line_buffered_ostream_t(std::ostream& target) : std::ostream(nullptr), buffer_(target)
{
    // The base starts without a buffer because buffer_ is constructed after it; setting it here
    // also clears the bad state that the null buffer left.
    rdbuf(&buffer_);
}

line_buffered_ostream_t::~line_buffered_ostream_t()
{
    // Writes an unfinished last line, so the target must outlive this stream.
    buffer_.pubsync();
}

bool line_buffered_ostream_t::line_buffer_t::hand_over()
{
    if (!line_.empty()) {
        target_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
        line_.clear();
    }
    target_.flush();
    return static_cast<bool>(target_);
}

line_buffered_ostream_t::line_buffer_t::int_type line_buffered_ostream_t::line_buffer_t::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    line_.push_back(traits_type::to_char_type(c));
    if (traits_type::to_char_type(c) == '\n' && !hand_over()) {
        return traits_type::eof();
    }
    return c;
}

std::streamsize line_buffered_ostream_t::line_buffer_t::xsputn(const char* text, std::streamsize count)
{
    const std::string_view added(text, static_cast<std::size_t>(count));
    std::size_t start = 0;
    // With "ab" held in line_, adding "c\nde\nf" sends "abc\n" and "de\n" and keeps "f".
    for (std::size_t feed = added.find('\n'); feed != std::string_view::npos; feed = added.find('\n', start)) {
        const std::string_view line = added.substr(start, feed + 1 - start);
        start = feed + 1;
        if (line_.empty()) {
            // A whole line handed in at once goes out without a copy.
            target_.write(line.data(), static_cast<std::streamsize>(line.size()));
            target_.flush();
            if (!target_) {
                // What the target refused counts as not written, so that the stream fails now.
                return static_cast<std::streamsize>(start - line.size());
            }
            continue;
        }
        line_.append(line);
        if (!hand_over()) {
            // Counts only the added characters before the line that failed.
            return static_cast<std::streamsize>(start - line.size());
        }
    }
    line_.append(added.substr(start));
    return count;
}

int line_buffered_ostream_t::line_buffer_t::sync()
{
    return hand_over() ? 0 : -1;
}

}
