#pragma once

#include "zqcformat/events/task_id.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace corvane::zqcformat::pass_two {

/// Dense ids of perf event instances, drawn from one counter for the whole machine. An attribute
/// with inherit counts once per thread, so its keys live in one map per thread id; others share
/// the global map.
class perf_instance_ids_t {
public:
    /// The id of key: per thread (the task's tid, 0 without a task) when per_thread is set, else
    /// machine-wide. A key new to its map takes the next id.
    std::uint64_t id_of(std::uint64_t key, const std::optional<task_id_t>& task, bool per_thread)
    {
        if (!per_thread) {
            // Every sample asks for its event's id (a group's machine-wide members keep theirs): the
            // machine-wide ones are answered from the keys asked for last, before the map.
            recent_t& recent = recent_global_[key % recent_global_.size()];
            if (!recent.valid || recent.key != key) {
                recent = {key, take(global_, key), true};
            }
            return recent.id;
        }
        return per_thread_id_of(key, task);
    }

private:
    using map_t = std::unordered_map<std::uint64_t, std::uint64_t>;

    struct recent_t {
        std::uint64_t key = 0;
        std::uint64_t id = 0;
        bool valid = false;
    };

    std::uint64_t per_thread_id_of(std::uint64_t key, const std::optional<task_id_t>& task);
    std::uint64_t take(map_t& map, std::uint64_t key);

    /// Machine-wide keys by their low bits; an id once given never changes.
    std::array<recent_t, 64> recent_global_{};
    map_t global_;
    std::unordered_map<std::uint32_t, map_t> per_thread_;
    std::uint64_t next_ = 0;
};

}
