#pragma once

#include <cstdint>

namespace corvane {

/// The id under which the capture database refers to an executable path. Interned paths have
/// ids from `first_interned` on.
enum class executable_path_id_t : std::uint64_t {
    none = 0,
    idle = 1,
    kernel = 2,
    first_interned = 3,
    invalid = ~std::uint64_t{0},
};

/// none, idle and kernel: ids with a fixed text that no file stores.
constexpr bool is_builtin_executable_path_id(executable_path_id_t id) noexcept
{
    return id == executable_path_id_t::none || id == executable_path_id_t::idle || id == executable_path_id_t::kernel;
}

}
