#include "data-source/ftrace/ftrace_number.hpp"

#include "core/parse_integer.hpp"

#include <charconv>

namespace corvane::ds::ftrace {
namespace {

template <class T>
std::optional<T> convert_all(std::string_view digits, int base) noexcept
{
    T value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

template <class Unsigned>
std::optional<Unsigned> parse_detected(std::string_view text) noexcept
{
    int base = 0;
    const auto [digits, negative] = parse_integer_prefix(text, base);
    const auto value = convert_all<Unsigned>(digits, base);
    if (!value) {
        return std::nullopt;
    }
    return negative ? static_cast<Unsigned>(~*value + 1) : *value;
}

}

std::optional<std::uint32_t> parse_ftrace_u32(std::string_view text) noexcept
{
    return parse_detected<std::uint32_t>(text);
}

std::optional<std::int64_t> parse_ftrace_i64(std::string_view text) noexcept
{
    const auto value = parse_detected<std::uint64_t>(text);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

std::optional<std::int64_t> parse_ftrace_decimal(std::string_view text) noexcept
{
    if (const auto value = convert_all<std::int64_t>(text, 10)) {
        return value;
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const auto value = convert_all<std::uint64_t>(text, 10);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

}
