#include "utils/sort_children.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvane::trelvis {

namespace {

void sort_own_children(analysis::report::call_stack_node_t& node,
                       bool by_total,
                       std::size_t column,
                       const counter_value_greater_t& greater)
{
    node.ordered_children.clear();
    node.ordered_children.reserve(node.children.size());
    for (const auto& [uid, child] : node.children) {
        CORVANE_CHECK(child != nullptr);
        node.ordered_children.push_back(uid);
    }

    const auto value_of = [&](std::uint64_t uid) -> counter_value_t {
        const auto& child = *node.children.at(uid);
        const std::vector<counter_value_t>& values = by_total ? child.total_values : child.self_values;
        return column < values.size() ? values[column] : 0;
    };
    std::stable_sort(node.ordered_children.begin(), node.ordered_children.end(),
                     [&](std::uint64_t a, std::uint64_t b) {
                         const counter_value_t va = value_of(a);
                         const counter_value_t vb = value_of(b);
                         return va != vb ? greater(va, vb) : a < b;
                     });
}

}

void sort_children(analysis::report::call_stack_node_t& node,
                   bool by_total,
                   std::size_t column,
                   const counter_value_greater_t& greater)
{
    // An explicit stack: call chains come from the capture and may be arbitrarily deep.
    std::vector<analysis::report::call_stack_node_t*> pending{&node};
    while (!pending.empty()) {
        analysis::report::call_stack_node_t& next = *pending.back();
        pending.pop_back();
        sort_own_children(next, by_total, column, greater);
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
