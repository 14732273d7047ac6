/*
 * Turns the number texts of trace lines into integers, reporting malformed or oversized input as
 * nullopt instead of throwing. The u32 and i64 parsers share one step that splits off sign and
 * base prefix and reads an unsigned magnitude, and each then applies the sign under its own range
 * rule. The decimal parser takes no base prefix.
 */
#include "data-source/ftrace/ftrace_number.hpp"

#include "core/parse_integer.hpp"

#include <charconv>
#include <limits>

namespace corvane::ds::ftrace {
namespace {

template <class T>
std::optional<T> convert_all(std::string_view digits, int base) noexcept
{
    T value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    // Stopping early counts as failure, so "12a" gives nothing rather than 12.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

/// The magnitude of a number and whether it was negated.
template <class Unsigned>
struct signed_digits_t {
    Unsigned magnitude = 0;
    bool negative = false;
};

template <class Unsigned>
std::optional<signed_digits_t<Unsigned>> parse_signed_digits(std::string_view text, ftrace_digits_t digits) noexcept
{
    int base = 0;
    const auto [number, negative] = parse_integer_prefix(text, base);
    if (base == 8 || base == 10) {
        // A bare leading zero is padding (the kernel writes %03d as "010"), unless the field is
        // octal anyway; the zero the prefix took off changes neither reading.
        base = digits == ftrace_digits_t::octal ? 8 : 10;
    }
    else if (digits == ftrace_digits_t::octal) {
        return std::nullopt;
    }
    const auto magnitude = convert_all<Unsigned>(number, base);
    if (!magnitude) {
        return std::nullopt;
    }
    return signed_digits_t<Unsigned>{*magnitude, negative};
}

}

std::optional<std::uint32_t> parse_ftrace_u32(std::string_view text, ftrace_digits_t digits) noexcept
{
    const auto number = parse_signed_digits<std::uint32_t>(text, digits);
    if (!number) {
        return std::nullopt;
    }
    // Negation wraps modulo 2^32, so "-1" becomes 4294967295.
    return number->negative ? static_cast<std::uint32_t>(~number->magnitude + 1) : number->magnitude;
}

std::optional<std::int64_t> parse_ftrace_i64(std::string_view text, ftrace_digits_t digits) noexcept
{
    const auto number = parse_signed_digits<std::uint64_t>(text, digits);
    if (!number) {
        return std::nullopt;
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative number reaches one further than a positive one.
    if (number->magnitude > largest + (number->negative ? 1 : 0)) {
        return std::nullopt;
    }
    // Negating while still unsigned avoids signed overflow: the magnitude 2^63 maps onto itself
    // and converts to the smallest int64.
    return number->negative ? static_cast<std::int64_t>(~number->magnitude + 1)
                            : static_cast<std::int64_t>(number->magnitude);
}

// Tries the signed range first, then the unsigned one, whose upper half wraps to negative:
// "18446744073709551615" gives -1. The '+' is removed by hand because std::from_chars does not
// accept it.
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
