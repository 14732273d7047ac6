#include "data-source/ftrace/ftrace_text_line.hpp"

#include "core/parse_integer.hpp"

#include <boost/regex.hpp>

#include <limits>
#include <string>
#include <system_error>

namespace corvane::ds::ftrace {
namespace {

const boost::regex& line_pattern()
{
    // Groups: 1 pid, 2 CPU, 3 seconds, 4 fraction, 5 event name, 6 arguments.
    static const boost::regex pattern(R"(^.*-([0-9]+) +\[(\d+)\] [^:]* ([0-9]+)\.([0-9]+): ([^:]+): (.*)$)");
    return pattern;
}

constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::size_t fraction_digits = 9;

}

bool is_lost_data_line(std::string_view line) noexcept
{
    return line.size() > 3 && line.starts_with("CPU:");
}

struct ftrace_line_reader_t::state_t {
    const boost::regex& pattern = line_pattern();
    boost::match_results<std::string_view::const_iterator> groups;
};

ftrace_line_reader_t::ftrace_line_reader_t() : state_(std::make_unique<state_t>()) {}

ftrace_line_reader_t::~ftrace_line_reader_t() = default;

std::optional<ftrace_text_line_t> ftrace_line_reader_t::match(std::string_view line)
{
    auto& groups = state_->groups;
    try {
        if (!boost::regex_match(line.begin(), line.end(), groups, state_->pattern)) {
            return std::nullopt;
        }
    }
    catch (const std::runtime_error&) {
        // The engine's complexity or stack limit on a pathological line.
        return std::nullopt;
    }
    const auto group = [&](int n) {
        const auto& g = groups[n];
        return line.substr(static_cast<std::size_t>(g.first - line.begin()), static_cast<std::size_t>(g.length()));
    };
    return ftrace_text_line_t{group(1), group(2), group(3), group(4), group(5), group(6)};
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
