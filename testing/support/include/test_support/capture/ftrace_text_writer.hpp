#pragma once

#include <cstdint>
#include <string>

namespace corvane::test {

/// One event line of the kernel's text trace.
struct ftrace_text_line_t {
    std::string task = "app";
    std::uint32_t pid = 0;
    std::uint32_t cpu = 0;
    std::string flags = "d..2";
    /// "seconds.fraction" as the line shows it (ftrace_time makes one from nanoseconds).
    std::string time = "0.000000000";
    std::string event;
    std::string args;
};

/// Nanoseconds as a line shows them: seconds, '.', nine digits.
std::string ftrace_time(std::uint64_t nanoseconds);

/// Writes text trace lines in the kernel's layout,
///   "<task>-<pid> [<cpu, three digits>] <flags> <seconds>.<fraction>: <event>: <args>",
/// each ended by "\n".
class ftrace_text_writer_t {
public:
    ftrace_text_writer_t& line(const ftrace_text_line_t& line);
    /// The kernel's line for events it lost on a CPU: "CPU:<cpu> [LOST <count> EVENTS]".
    ftrace_text_writer_t& lost(std::uint32_t cpu, std::uint32_t count);
    /// Bytes as they stand, for lines out of the layout.
    ftrace_text_writer_t& raw(const std::string& text);

    [[nodiscard]] const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

/// The stream of an "FTRACE 1" channel: its first line and the text trace.
std::string ftrace_text_channel(const std::string& text);

}
