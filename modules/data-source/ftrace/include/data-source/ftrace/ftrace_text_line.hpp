#pragma once

#include <cstdint>
#include <memory>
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

/// Matches lines against the line pattern, which the process compiles once; one reader per
/// handler, as it keeps its match state between lines.
class ftrace_line_reader_t {
public:
    ftrace_line_reader_t();
    ~ftrace_line_reader_t();
    ftrace_line_reader_t(const ftrace_line_reader_t&) = delete;
    ftrace_line_reader_t& operator=(const ftrace_line_reader_t&) = delete;

    /// The parts of a line the pattern matches as a whole; none for any other line and for one on
    /// which the pattern engine gives up. The views live as long as the line.
    [[nodiscard]] std::optional<ftrace_text_line_t> match(std::string_view line);

private:
    struct state_t;
    std::unique_ptr<state_t> state_;
};

/// The time of a line in nanoseconds: the seconds, and the fraction's first nine digits scaled
/// to nanoseconds. Seconds whose nanoseconds do not fit 64 bits throw std::system_error
/// (result out of range), as a seconds text too long for its type does.
[[nodiscard]] std::uint64_t ftrace_line_timestamp(std::string_view seconds, std::string_view fraction);

}
