#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace corvane::trelvis {

/// An output stream that hands its target one whole line at a time: each line is built in a
/// buffer and written with one call, then the target is flushed, so a unit-buffered console
/// costs one write per line instead of one per inserted value, and nothing is held back once a
/// line is complete. What is left without a line feed goes out on flush and on destruction.
class line_buffered_ostream_t final : public std::ostream {
public:
    explicit line_buffered_ostream_t(std::ostream& target);
    ~line_buffered_ostream_t() override;

    line_buffered_ostream_t(const line_buffered_ostream_t&) = delete;
    line_buffered_ostream_t& operator=(const line_buffered_ostream_t&) = delete;

private:
    class line_buffer_t final : public std::streambuf {
    public:
        explicit line_buffer_t(std::ostream& target) : target_(target) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        bool hand_over();

        std::ostream& target_;
        std::string line_;
    };

    line_buffer_t buffer_;
};

}
