#include "utils/sort_children.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::trelvis {

namespace {

void sort_own_children(analysis::report::call_stack_node_t& node,
                       bool by_total,
                       std::size_t column,
                       const counter_value_greater_t& greater,
                       std::vector<std::pair<std::uint64_t, counter_value_t>>& keyed)
{
    // Each child's value is read once, so the comparisons look nothing up.
    keyed.clear();
    keyed.reserve(node.children.size());
    for (const auto& [uid, child] : node.children) {
        CORVANE_CHECK(child != nullptr);
        const std::vector<counter_value_t>& values = by_total ? child->total_values : child->self_values;
        keyed.emplace_back(uid, column < values.size() ? values[column] : 0);
    }
    const auto before = [&](const auto& a, const auto& b) {
        return a.second != b.second ? greater(a.second, b.second) : a.first < b.first;
    };
    // Stable, so that siblings the comparison cannot tell apart keep their order, as they did.
    // Most nodes have a few children: sorted by insertion, they cost no temporary buffer.
    constexpr std::size_t few = 16;
    if (keyed.size() <= few) {
        for (std::size_t i = 1; i < keyed.size(); ++i) {
            for (std::size_t j = i; j > 0 && before(keyed[j], keyed[j - 1]); --j) {
                std::swap(keyed[j], keyed[j - 1]);
            }
        }
    }
    else {
        std::stable_sort(keyed.begin(), keyed.end(), before);
    }
    node.ordered_children.clear();
    node.ordered_children.reserve(keyed.size());
    for (const auto& [uid, value] : keyed) {
        node.ordered_children.push_back(uid);
    }
}

}

void sort_children(analysis::report::call_stack_node_t& node,
                   bool by_total,
                   std::size_t column,
                   const counter_value_greater_t& greater)
{
    // An explicit stack: call chains come from the capture and may be arbitrarily deep.
    std::vector<analysis::report::call_stack_node_t*> pending{&node};
    std::vector<std::pair<std::uint64_t, counter_value_t>> keyed;
    while (!pending.empty()) {
        analysis::report::call_stack_node_t& next = *pending.back();
        pending.pop_back();
        sort_own_children(next, by_total, column, greater, keyed);
        for (const auto& [uid, child] : next.children) {
            pending.push_back(child.get());
        }
    }
}

bool signed_counter_value_greater(counter_value_t a, counter_value_t b)
{
    return static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b);
}

}
