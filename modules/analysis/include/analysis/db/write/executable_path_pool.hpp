#pragma once

#include "analysis/db/executable_path_id.hpp"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::db::write {

/// The executable paths met while the database is written, each interned once under an id from
/// executable_path_id_t::first_interned on, in the order they were first met.
class executable_path_pool_t {
public:
    /// One row of the id table; the path views the pool's own copy.
    struct entry_t {
        std::string_view path;
        executable_path_id_t id;
        std::uint64_t name_offset;
    };

    executable_path_pool_t() = default;
    executable_path_pool_t(const executable_path_pool_t&) = delete;
    executable_path_pool_t& operator=(const executable_path_pool_t&) = delete;

    /// The id of path, interning it when new. An empty path has no entry: none.
    executable_path_id_t intern(std::string_view path);

    std::span<const entry_t> id_table() const noexcept { return table_; }

private:
    // A deque never moves what it holds, so the views stay valid as the pool grows.
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, executable_path_id_t> ids_;
    std::vector<entry_t> table_;
};

}
