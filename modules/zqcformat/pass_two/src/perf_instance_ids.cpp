/*
 * Numbers keys in order of first sight, with a map per thread but one running counter.
 */
#include "zqcformat/pass_two/perf_instance_ids.hpp"

namespace corvane::zqcformat::pass_two {

// Without a task, keys share the map of thread id 0.
std::uint64_t perf_instance_ids_t::per_thread_id_of(std::uint64_t key, const std::optional<task_id_t>& task)
{
    return take(per_thread_[task ? task->tid : 0], key);
}

std::uint64_t perf_instance_ids_t::take(map_t& map, std::uint64_t key)
{
    const auto [it, added] = map.try_emplace(key, next_);
    if (added) {
        ++next_;
    }
    return it->second;
}

}
