#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/call_stack_node.hpp"
#include "analysis/report/counter_value.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

/// Per function, the summed value of every raw column, and the column totals.
struct functions_table_t {
    std::unordered_map<profile::global_symbol_uid_t, std::vector<counter_value_t>> rows;
    /// One entry per raw column; the totals span of every cell of the report's tables.
    std::vector<counter_value_t> totals;
    /// The number of raw columns, at least 1: the length of a row created for a function.
    std::uint64_t row_width = 1;
};

/// The call-stack tree of every selected thread.
struct call_paths_t {
    using arena_t = std::pmr::monotonic_buffer_resource;

    /// Where the trees' nodes and child maps live, one arena per tree (a tree is built by one
    /// thread at a time), so that a tree costs no allocation per node; freed after the trees.
    std::vector<std::unique_ptr<arena_t>> arenas;
    /// Thread nodes by unique thread id.
    call_stack_children_t root;
    /// The greatest height among the thread nodes; 0 without threads.
    std::uint64_t height = 0;

    call_paths_t() = default;
    call_paths_t(call_paths_t&&) noexcept = default;
    /// The old trees go before the arenas they live in.
    call_paths_t& operator=(call_paths_t&& other) noexcept
    {
        drop_trees();
        root = std::move(other.root);
        arenas = std::move(other.arenas);
        height = other.height;
        return *this;
    }
    ~call_paths_t() { drop_trees(); }

    /// A new arena, owned here, for one tree: the thread node made from it and every node
    /// created below that node then live there.
    std::pmr::memory_resource* add_arena()
    {
        return arenas.emplace_back(std::make_unique<arena_t>(arena_initial_size)).get();
    }

private:
    static constexpr std::size_t arena_initial_size = 4096;

    /// Empties root. A tree in one of the arenas holds nothing but arena memory, so it is let
    /// go without visiting its nodes: the arena frees it as one.
    void drop_trees() noexcept
    {
        std::vector<const std::pmr::memory_resource*> owned;
        owned.reserve(arenas.size());
        for (const std::unique_ptr<arena_t>& arena : arenas) {
            owned.push_back(arena.get());
        }
        std::sort(owned.begin(), owned.end());
        for (auto& [thread, node] : root) {
            if (node != nullptr && std::binary_search(owned.begin(), owned.end(), node->children.get_allocator().resource())) {
                static_cast<void>(node.release());
            }
        }
        root.clear();
    }
};

/// What a report's get_call_paths builds. Both parts are empty when cancellation stopped the
/// build; a report without call stacks (SPE) leaves call_paths empty.
struct call_paths_result_t {
    std::optional<functions_table_t> functions;
    std::optional<call_paths_t> call_paths;
};

}
