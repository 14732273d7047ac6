#pragma once

#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <unordered_set>

namespace corvane::analysis::db::write {

/// Zero suppression: of a run of zero values for one thread only the first is written.
class zero_marks_t {
public:
    /// Whether the value is to be written; a zero marks the thread, any other value clears it.
    bool should_write(unique_thread_id_t utid, std::int64_t value)
    {
        if (value != 0) {
            marked.erase(utid);
            return true;
        }
        return marked.insert(utid).second;
    }

    void forget(unique_thread_id_t utid) { marked.erase(utid); }

private:
    std::unordered_set<unique_thread_id_t> marked;
};

}
