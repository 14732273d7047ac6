#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::ds::ftrace {

/// The parts of one line of the kernel's text trace, "task-pid [cpu] flags seconds.fraction:
/// event: arguments", as views into the line.
struct ftrace_text_line_t {
    std::string_view pid;
    std::string_view cpu;
    std::string_view seconds;
    std::string_view fraction;
    std::string_view name;
    std::string_view args;
};

/// Whether the line is the kernel's report of lost events ("CPU:" and more).
[[nodiscard]] bool is_lost_data_line(std::string_view line) noexcept;

/// The parts of a line that the kernel's layout, as the pattern
///   "^.*-([0-9]+) +\[(\d+)\] [^:]* ([0-9]+)\.([0-9]+): ([^:]+): (.*)$"
/// describes it, matches as a whole; none for any other line. Where the pattern could split a
/// line in several ways, the split is the one a backtracking engine finds first (the last
/// "-pid [cpu] " after which the rest fits). Linear in the line's length. The views live as
/// long as the line.
[[nodiscard]] std::optional<ftrace_text_line_t> match_ftrace_line(std::string_view line) noexcept;

/// The time of a line in nanoseconds: the seconds, and the fraction's first nine digits scaled
/// to nanoseconds. Seconds whose nanoseconds do not fit 64 bits throw std::system_error
/// (result out of range), as a seconds text too long for its type does.
[[nodiscard]] std::uint64_t ftrace_line_timestamp(std::string_view seconds, std::string_view fraction);

}
