#include "analysis/db/write/executable_path_pool.hpp"

#include "analysis/db/executable_path.hpp"

namespace corvane::analysis::db::write {

executable_path_id_t executable_path_pool_t::intern(std::string_view path)
{
    if (path.empty()) {
        return executable_path_id_t::none;
    }
    if (const auto it = ids_.find(path); it != ids_.end()) {
        return it->second;
    }
    const auto id =
        executable_path_id_t(static_cast<std::uint64_t>(executable_path_id_t::first_interned) + table_.size());
    const std::string_view stored = texts_.emplace_back(path);
    ids_.emplace(stored, id);
    table_.push_back({stored, id, executable_path_name_offset(stored)});
    return id;
}

}
