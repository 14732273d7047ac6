/*
 * Keeps executable paths findable by text and by id. A new path goes into paths_, its record into
 * entries_ and, if its id is close enough to the first interned one, a pointer to that record into
 * dense_; ids without such a slot are looked up in entries_. Path and record must exist together,
 * so a clash of ids takes the path out again.
 */
#include "analysis/db/executable_path_map.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <utility>

namespace corvane::analysis::db {
namespace {

/// How far past twice the entries' count an id may lie and still be found by index.
constexpr std::uint64_t dense_slack = 64;

}

const executable_path_t executable_path_map_t::builtin_paths_[3] = {
    {"<none>", executable_path_id_t::none, 0},
    {"<idle>", executable_path_id_t::idle, 0},
    {"<kernel>", executable_path_id_t::kernel, 0},
};

bool executable_path_map_t::add(std::string path, executable_path_id_t id)
{
    CORVANE_CHECK(!is_builtin_executable_path_id(id) && id != executable_path_id_t::invalid);
    const auto [it, inserted] = paths_.try_emplace(std::move(path), id);
    // A path already present keeps its first id, and the id passed now is not recorded.
    if (!inserted) {
        return false;
    }
    const std::string_view stored = it->first;
    const bool pinserted =
        entries_.try_emplace(id, executable_path_t{stored, id, executable_path_name_offset(stored)}).second;
    if (!pinserted) {
        // Leave the table as it was: the path must not stay without its entry.
        paths_.erase(it);
    }
    CORVANE_CHECK(pinserted);
    const std::uint64_t index = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(executable_path_id_t::first_interned);
    // With one entry the limit is 2 * 1 + 64 = 66, so indexes 0 to 65 get a slot. A far id stays
    // in entries_ alone, which keeps one large id from inflating dense_.
    if (index < 2 * entries_.size() + dense_slack) {
        if (index >= dense_.size()) {
            dense_.resize(static_cast<std::size_t>(index) + 1, nullptr);
        }
        dense_[static_cast<std::size_t>(index)] = &entries_.find(id)->second;
    }
    return true;
}

const executable_path_t* executable_path_map_t::find_sparse_path(executable_path_id_t id) const
{
    if (id == executable_path_id_t::invalid) {
        return nullptr;
    }
    const auto it = entries_.find(id);
    if (it == entries_.end()) {
        throw codec_exception_t(codec_error_t::invalid_executable_path, "provided id was not recognized");
    }
    return &it->second;
}

}
