#pragma once

#include "analysis/db/executable_path.hpp"
#include "analysis/db/executable_path_id.hpp"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvane::analysis::db::write {

/// The executable paths met while the database is written, each interned once under an id from
/// executable_path_id_t::first_interned on, in the order they were first met. The records it
/// hands out keep their address for the pool's life, so threads and mappings point at them.
class executable_path_pool_t {
public:
    /// Records of the built-in ids, outside the pool: no file stores their texts.
    static const executable_path_t none_record;
    static const executable_path_t idle_record;
    static const executable_path_t kernel_record;

    executable_path_pool_t() = default;
    executable_path_pool_t(const executable_path_pool_t&) = delete;
    executable_path_pool_t& operator=(const executable_path_pool_t&) = delete;

    /// The record of path, interned when new; null where the path names no file. Trailing control
    /// bytes are dropped first. An empty path gives the none record when empty_path_is_none is set
    /// (a process's own executable) and null otherwise (a mapping); "//anon" and paths ending in
    /// "/" give null, "[kernel.kallsyms]_text" the kernel record. A path under /data whose last
    /// component repeats the one before it, or is "<pre-initialized>", is stored as that component
    /// alone: the same package seen through its install folder.
    const executable_path_t* intern(std::string path, bool empty_path_is_none);

    /// The id of intern(path, false), none where that gives no record.
    executable_path_id_t intern(std::string_view path);

    /// The interned records in ascending id.
    const std::deque<executable_path_t>& id_table() const noexcept { return records_; }

private:
    // Map keys never move, so the records' views into them stay valid as the pool grows.
    std::map<std::string, executable_path_id_t, std::less<>> ids_;
    std::deque<executable_path_t> records_;
};

/// The record as assertion messages show it: "<none>", "<idle>", "<kernel>" and "<invalid>" for
/// the built-in ids (null is none), else "EXE { id=..., path=..., name=... }", "ABS" in place of
/// "EXE" for a path without a folder part.
std::string to_string(const executable_path_t* record);

}
