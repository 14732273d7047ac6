#pragma once

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

namespace corvane::span_utils {

/// The span without its first n elements.
template <typename T>
inline std::span<T> drop_front(std::span<T> s, std::size_t n)
{
    CORVANE_CHECK(n <= s.size());
    return s.subspan(n);
}

/// At most count elements starting offset elements in; a count beyond the end is cut.
template <typename T>
inline std::span<T> subspan(std::span<T> s, std::size_t offset, std::size_t count)
{
    const std::size_t n = offset;
    CORVANE_CHECK(n <= s.size());
    return s.subspan(offset, std::min(count, s.size() - offset));
}

/// Advances s by n in place, or empties it when fewer than n remain. Never throws.
template <typename T>
inline std::span<T>& consume(std::span<T>& s, std::size_t n) noexcept
{
    if (!s.empty() && n <= s.size()) {
        s = s.subspan(n);
    }
    else {
        s = std::span<T>();
    }
    return s;
}

}
