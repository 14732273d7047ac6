#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

/// Where a log record or an assertion comes from. The file view points into a static literal.
struct source_location_t {
    std::string_view file;
    std::uint32_t line = 0;

    constexpr source_location_t() = default;
    constexpr source_location_t(std::string_view file_name, std::uint32_t line_no) noexcept
        : file(strip_parent_prefix(file_name)), line(line_no)
    {
    }

    /// Build trees out of the source tree name files "../x"; the prefix says nothing useful.
    static constexpr std::string_view strip_parent_prefix(std::string_view name) noexcept
    {
        if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && (name[2] == '/' || name[2] == '\\')) {
            name.remove_prefix(3);
        }
        return name;
    }
};

}

#define CORVANE_HERE (::corvane::source_location_t(__FILE__, static_cast<std::uint32_t>(__LINE__)))
