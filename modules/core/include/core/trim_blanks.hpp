#pragma once

#include <string_view>

namespace corvane {

/// The text without the bytes of value 0x20 or less (blanks and control characters) at either
/// end; bytes of 0x80 and above are kept.
constexpr std::string_view trim_blanks(std::string_view text) noexcept
{
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}
