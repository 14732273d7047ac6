#include "data-source/ftrace/ftrace_text_line.hpp"

#include "core/parse_integer.hpp"

#include <limits>
#include <string>
#include <system_error>

namespace corvane::ds::ftrace {
namespace {

constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::size_t fraction_digits = 9;
constexpr std::size_t npos = std::string_view::npos;

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

/// The end of the run of digits from `at`.
std::size_t digits_end(std::string_view line, std::size_t at) noexcept
{
    while (at < line.size() && is_digit(line[at])) {
        ++at;
    }
    return at;
}

/// What the text from the first ':' after "] " on gives: where the seconds' space is, and the
/// name's end (npos for both when that text does not fit).
struct after_colon_t {
    std::size_t colon = npos;
    std::size_t space = npos;
    std::size_t name_end = npos;
};

after_colon_t after_colon(std::string_view line, std::size_t colon) noexcept
{
    after_colon_t result{colon, npos, npos};
    // " <seconds>.<fraction>" right before the colon.
    std::size_t at = colon;
    while (at > 0 && is_digit(line[at - 1])) {
        --at;
    }
    if (at == colon || at == 0 || line[at - 1] != '.') {
        return result;
    }
    const std::size_t dot = at - 1;
    at = dot;
    while (at > 0 && is_digit(line[at - 1])) {
        --at;
    }
    if (at == dot || at == 0 || line[at - 1] != ' ') {
        return result;
    }
    // ": <name>: " after it.
    const std::size_t name = colon + 2;
    if (name > line.size() || line[colon + 1] != ' ') {
        return result;
    }
    const std::size_t name_end = line.find(':', name);
    if (name_end == npos || name_end == name || name_end + 1 >= line.size() || line[name_end + 1] != ' ') {
        return result;
    }
    result.space = at - 1;
    result.name_end = name_end;
    return result;
}

}

bool is_lost_data_line(std::string_view line) noexcept
{
    return line.size() > 3 && line.starts_with("CPU:");
}

// The line is matched as a backtracking engine matches the pattern, in time linear in the line.
// Its greedy ".*" makes the last '-' after which the rest fits the one that counts, so the dashes
// are tried from the right. From a dash on, every group is fixed: the digit and space runs are
// maximal, the "[^:]*" ends at the first ':' after "] " (the one that must end the fraction), the
// seconds follow the last space before it, and the name runs to the next ':'. What follows that
// first ':' depends on it alone, and it only moves leftwards as the dashes do (a dash's "-pid
// [cpu] " holds no other dash), so each is worked out once.
std::optional<ftrace_text_line_t> match_ftrace_line(std::string_view line) noexcept
{
    // The text before `scanned` has not been searched for ':' yet; `first_colon` is the first one
    // at or after it (npos when none).
    std::size_t scanned = line.size();
    std::size_t first_colon = npos;
    after_colon_t known;
    for (std::size_t dash = line.rfind('-'); dash != npos; dash = dash == 0 ? npos : line.rfind('-', dash - 1)) {
        const std::size_t pid = dash + 1;
        const std::size_t pid_end = digits_end(line, pid);
        if (pid_end == pid || pid_end >= line.size() || line[pid_end] != ' ') {
            continue;
        }
        std::size_t at = pid_end;
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        if (at >= line.size() || line[at] != '[') {
            continue;
        }
        const std::size_t cpu = at + 1;
        const std::size_t cpu_end = digits_end(line, cpu);
        if (cpu_end == cpu || cpu_end + 1 >= line.size() || line[cpu_end] != ']' || line[cpu_end + 1] != ' ') {
            continue;
        }
        const std::size_t flags = cpu_end + 2;
        if (flags < scanned) {
            const std::size_t found = line.substr(0, scanned).find(':', flags);
            if (found != npos) {
                first_colon = found;
            }
            scanned = flags;
        }
        const std::size_t colon = flags == scanned ? first_colon : line.find(':', flags);
        if (colon == npos) {
            continue;
        }
        if (known.colon != colon) {
            known = after_colon(line, colon);
        }
        if (known.name_end == npos || known.space < flags) {
            continue;
        }
        const std::size_t seconds = known.space + 1;
        const std::size_t dot = line.find('.', seconds);
        const std::size_t name = colon + 2;
        return ftrace_text_line_t{line.substr(pid, pid_end - pid),
                                  line.substr(cpu, cpu_end - cpu),
                                  line.substr(seconds, dot - seconds),
                                  line.substr(dot + 1, colon - dot - 1),
                                  line.substr(name, known.name_end - name),
                                  line.substr(known.name_end + 2)};
    }
    return std::nullopt;
}

std::uint64_t ftrace_line_timestamp(std::string_view seconds, std::string_view fraction)
{
    const std::uint64_t whole = parse_integer(seconds, 10);
    const std::string_view kept = fraction.substr(0, fraction_digits);
    std::uint64_t part = parse_integer(kept, 10);
    for (std::size_t k = kept.size(); k < fraction_digits; ++k) {
        part *= 10;
    }
    // Up to twenty digits of seconds: the product would wrap and give the line a wrong time.
    if (whole > (std::numeric_limits<std::uint64_t>::max() - part) / nanoseconds_per_second) {
        throw std::system_error(std::make_error_code(std::errc::result_out_of_range), std::string(seconds));
    }
    return whole * nanoseconds_per_second + part;
}

}
