#pragma once

#include "analysis/db/executable_path.hpp"

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::analysis::db {

/// The executable paths of executable_paths.xml: the texts by id and the ids the database
/// references. The entries view the strings this table owns, so it moves but never copies.
class executable_path_map_t {
public:
    using paths_t = std::map<std::string, executable_path_id_t, std::less<>>;
    using entries_t = std::unordered_map<executable_path_id_t, executable_path_t>;
    using referenced_t = std::unordered_set<executable_path_id_t>;

    executable_path_map_t() = default;
    executable_path_map_t(executable_path_map_t&&) noexcept = default;
    executable_path_map_t& operator=(executable_path_map_t&&) noexcept = default;
    executable_path_map_t(const executable_path_map_t&) = delete;
    executable_path_map_t& operator=(const executable_path_map_t&) = delete;

    /// Adds an interned path (not a built-in id). A path already held keeps its first id and the
    /// call adds nothing (false). An id already held for another path is a broken invariant
    /// ("pinserted").
    bool add(std::string path, executable_path_id_t id);

    /// Marks an id, built-in ones included, as referenced by the database.
    void mark_referenced(executable_path_id_t id) { referenced_.insert(id); }

    /// The entry of id: the fixed records for none, idle and kernel, null for the invalid id.
    /// Throws codec_exception_t (invalid executable path) "provided id was not recognized" for an
    /// id the table does not hold.
    const executable_path_t* find_path(executable_path_id_t id) const
    {
        // Inline for the ids a report's samples name per frame: built-in and dense ones.
        const auto raw = static_cast<std::uint64_t>(id);
        if (raw < std::size(builtin_paths_)) {
            return &builtin_paths_[raw];
        }
        const std::uint64_t index = raw - static_cast<std::uint64_t>(executable_path_id_t::first_interned);
        if (index < dense_.size() && dense_[static_cast<std::size_t>(index)] != nullptr) {
            return dense_[static_cast<std::size_t>(index)];
        }
        return find_sparse_path(id);
    }

    /// Path -> id, in byte-wise order of the paths.
    const paths_t& paths() const noexcept { return paths_; }
    const entries_t& entries() const noexcept { return entries_; }
    const referenced_t& referenced() const noexcept { return referenced_; }

private:
    /// none, idle and kernel, by id.
    static const executable_path_t builtin_paths_[3];

    /// find_path for the invalid id and the ids outside dense_.
    const executable_path_t* find_sparse_path(executable_path_id_t id) const;

    paths_t paths_;
    entries_t entries_;
    referenced_t referenced_;
    /// The entries by id - first_interned, for the dense ids a database gives out: the samples
    /// of a report look an id up per frame. Ids far beyond the entries' count are found in
    /// entries_ alone, so that no id read from a file sizes this.
    std::vector<const executable_path_t*> dense_;
};

}
