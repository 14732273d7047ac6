#pragma once

#include "zqcformat/events/task_id.hpp"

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
    std::uint64_t id_of(std::uint64_t key, const std::optional<task_id_t>& task, bool per_thread);

private:
    using map_t = std::unordered_map<std::uint64_t, std::uint64_t>;

    std::uint64_t take(map_t& map, std::uint64_t key);

    map_t global_;
    std::unordered_map<std::uint32_t, map_t> per_thread_;
    std::uint64_t next_ = 0;
};

}
