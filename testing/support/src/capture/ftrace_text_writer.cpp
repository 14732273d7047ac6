/*
 * Renders ftrace events in the layout of the kernel's text trace, appending to one string. Calls
 * chain, and lines come out in call order with no sorting by time.
 */
#include "test_support/capture/ftrace_text_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"

#include <cstdio>

namespace corvane::test {

std::string ftrace_time(std::uint64_t nanoseconds)
{
    // The remainder has at most nine digits, so the padding length can't go below zero:
    // 1'000'000'100 ns leaves "100", gets six zeros and becomes 1.000000100.
    std::string fraction = std::to_string(nanoseconds % 1'000'000'000);
    return std::to_string(nanoseconds / 1'000'000'000) + "." + std::string(9 - fraction.size(), '0') + fraction;
}

ftrace_text_writer_t& ftrace_text_writer_t::line(const ftrace_text_line_t& line)
{
    char cpu[16];
    // At least three digits, so CPU 1 prints as 001.
    std::snprintf(cpu, sizeof cpu, "%03u", line.cpu);
    bytes_ += "    " + line.task + "-" + std::to_string(line.pid) + "     [" + cpu + "] " + line.flags + " " + line.time +
              ": " + line.event + ": " + line.args + "\n";
    return *this;
}

ftrace_text_writer_t& ftrace_text_writer_t::lost(std::uint32_t cpu, std::uint32_t count)
{
    bytes_ += "CPU:" + std::to_string(cpu) + " [LOST " + std::to_string(count) + " EVENTS]\n";
    return *this;
}

ftrace_text_writer_t& ftrace_text_writer_t::raw(const std::string& text)
{
    bytes_ += text;
    return *this;
}

std::string ftrace_text_channel(const std::string& text)
{
    return channel_stream("FTRACE 1", text);
}

}
