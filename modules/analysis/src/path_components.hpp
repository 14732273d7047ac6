#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane::analysis {

/// The first few non-empty components of a path and its last two: what the rules on Android
/// install folders look at.
struct path_components_t {
    std::array<std::string_view, 4> first{};
    std::string_view second_to_last;
    std::string_view last;
    std::size_t count = 0;
};

/// Splits path at '/', skipping empty components; the views point into path.
path_components_t split_path(std::string_view path) noexcept;

}
