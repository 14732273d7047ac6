#pragma once

#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstddef>
#include <functional>

namespace corvane::trelvis {

/// Is a greater than b.
using counter_value_greater_t = std::function<bool(counter_value_t a, counter_value_t b)>;

/// Orders the children of every node of the tree: the child whose value in the column (of
/// total_values when by_total is set, else of self_values; 0 where there are fewer values) is
/// greatest first, equal values in ascending uid order.
void sort_children(analysis::report::call_path_tree_t& tree,
                   bool by_total,
                   std::size_t column,
                   const counter_value_greater_t& greater);

/// The comparison that the report output sorts by: counter values as signed 64-bit integers.
bool signed_counter_value_greater(counter_value_t a, counter_value_t b);

}
