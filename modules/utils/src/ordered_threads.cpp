#include "utils/ordered_threads.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::trelvis {

std::vector<std::pair<std::uint64_t, const analysis::report::call_stack_node_t*>> ordered_threads(
    const analysis::report::call_paths_t& call_paths)
{
    std::vector<std::pair<std::uint64_t, const analysis::report::call_stack_node_t*>> threads;
    threads.reserve(call_paths.root.size());
    for (const auto& [thread_uid, node] : call_paths.root) {
        CORVANE_CHECK(node != nullptr);
        threads.emplace_back(thread_uid, node.get());
    }
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return threads;
}

}
