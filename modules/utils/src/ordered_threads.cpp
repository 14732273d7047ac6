/*
 * Lists each thread id with a pointer to its tree. The pointers lead into call_paths, which must
 * outlive the list and keep its trees in place.
 */
#include "utils/ordered_threads.hpp"

namespace corvane::trelvis {

std::vector<std::pair<std::uint64_t, const analysis::report::call_path_tree_t*>> ordered_threads(
    const analysis::report::call_paths_t& call_paths)
{
    // The map is kept in id order already.
    std::vector<std::pair<std::uint64_t, const analysis::report::call_path_tree_t*>> threads;
    threads.reserve(call_paths.threads.size());
    for (const auto& [thread_uid, tree] : call_paths.threads) {
        threads.emplace_back(thread_uid, &tree);
    }
    return threads;
}

}
