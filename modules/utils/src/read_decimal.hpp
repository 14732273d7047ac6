#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace corvane::trelvis {

/// Reads the whole text as a decimal integer of type T: one optional leading "+", then what
/// std::from_chars accepts ("-" only for signed types, digits), nothing else, in range.
template <std::integral T>
std::optional<T> read_decimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

}
