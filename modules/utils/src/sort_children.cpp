#include "utils/sort_children.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::trelvis {

void sort_children(analysis::report::call_path_tree_t& tree,
                   bool by_total,
                   std::size_t column,
                   const counter_value_greater_t& greater)
{
    using index_t = analysis::report::call_path_tree_t::index_t;
    // Each child's value is read once, so the comparisons look nothing up. Siblings are
    // numbered in uid order, so the smaller index is the smaller uid.
    std::vector<std::pair<counter_value_t, index_t>> keyed;
    const auto before = [&](const auto& a, const auto& b) {
        return a.first != b.first ? greater(a.first, b.first) : a.second < b.second;
    };
    // Every node in turn: no walk down the tree, however deep it is.
    for (std::size_t node = 0; node < tree.size(); ++node) {
        const std::span<index_t> order = tree.child_order(static_cast<index_t>(node));
        if (order.size() < 2) {
            continue;
        }
        keyed.clear();
        for (const index_t child : order) {
            const std::span<const counter_value_t> values = by_total ? tree.total_values(child) : tree.self_values(child);
            keyed.emplace_back(column < values.size() ? values[column] : 0, child);
        }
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
            std::sort(keyed.begin(), keyed.end(), before);
        }
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            order[i] = keyed[i].second;
        }
    }
}

bool signed_counter_value_greater(counter_value_t a, counter_value_t b)
{
    return static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b);
}

}
