#pragma once

#include "analysis/db/executable_path_id.hpp"

#include <cstdint>
#include <string_view>

namespace corvane::analysis::db {

/// One entry of the executable path table. The path is a view into the table that holds it.
struct executable_path_t {
    std::string_view path;
    executable_path_id_t id = executable_path_id_t::invalid;
    /// Where the file name starts: just after the last "/", 0 when there is none.
    std::uint64_t name_offset = 0;

    std::string_view file_name() const noexcept { return path.substr(name_offset); }
};

/// The index of the first character after the last "/" of path; 0 when it holds none.
constexpr std::uint64_t executable_path_name_offset(std::string_view path) noexcept
{
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}
