/*
 * Keeps a call tree as separately allocated nodes, each owning its children in a map by uid and
 * drawing memory from a polymorphic resource. Children are created on demand by get_or_add_child
 * or by merge_path, which adds another tree's self values under reversed paths. compute_totals
 * then derives totals and heights from the self values. Destruction, merging and totalling all use
 * explicit stacks, so deep trees do not exhaust the call stack.
 */
#include "analysis/report/call_stack_node.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <tuple>

namespace corvane::analysis::report {

void call_stack_node_deleter_t::operator()(call_stack_node_t* node) const noexcept
{
    // The resource is known only through the node's own map, so it has to be read before the
    // destructor runs.
    std::pmr::memory_resource* const resource = node->children.get_allocator().resource();
    node->~call_stack_node_t();
    resource->deallocate(node, sizeof(call_stack_node_t), alignof(call_stack_node_t));
}

// Takes the descendants over into a list, so that each node is destroyed with no children left and
// its destructor does not recurse down the tree.
call_stack_node_t::~call_stack_node_t()
{
    std::vector<call_stack_node_ptr_t> pending;
    for (auto& [uid, child] : children) {
        pending.push_back(std::move(child));
    }
    children.clear();
    while (!pending.empty()) {
        const call_stack_node_ptr_t node = std::move(pending.back());
        pending.pop_back();
        if (node == nullptr) {
            continue;
        }
        for (auto& [uid, child] : node->children) {
            pending.push_back(std::move(child));
        }
        node->children.clear();
    }
}

call_stack_node_ptr_t call_stack_node_t::make(std::pmr::memory_resource* resource)
{
    CORVANE_CHECK(resource != nullptr);
    void* memory = resource->allocate(sizeof(call_stack_node_t), alignof(call_stack_node_t));
    return call_stack_node_ptr_t(new (memory) call_stack_node_t(resource));
}

call_stack_node_t& call_stack_node_t::get_or_add_child(call_stack_children_t& children, std::uint64_t key)
{
    return get_or_add_child(children, key, children.get_allocator().resource());
}

// The resource is used only if the child has to be created; an existing child is returned as it
// is.
call_stack_node_t&
call_stack_node_t::get_or_add_child(call_stack_children_t& children, std::uint64_t key, std::pmr::memory_resource* resource)
{
    auto it = children.find(key);
    if (it == children.end()) {
        bool inserted = false;
        std::tie(it, inserted) = children.emplace(key, make(resource));
        CORVANE_CHECK(inserted);
    }
    call_stack_node_t* result = it->second.get();
    CORVANE_CHECK(result != nullptr);
    return *result;
}

// Adds every self value in source to this tree, at the node reached by reading the path backwards.
// With tree_path {1} and a source whose child 2 has a child 3, the values of 3 go to this, 3, 2,
// 1. On normal return tree_path is back to what it was.
void call_stack_node_t::merge_path(std::vector<std::uint64_t>& tree_path, const call_stack_node_t& source)
{
    CORVANE_CHECK(!tree_path.empty());
    // An explicit stack: call chains come from the capture and may be arbitrarily deep.
    struct pending_t {
        const call_stack_node_t* source;
        std::size_t path_size;
        std::optional<std::uint64_t> uid;
    };
    const std::size_t base_size = tree_path.size();
    std::vector<pending_t> stack{{&source, base_size, std::nullopt}};
    while (!stack.empty()) {
        const pending_t entry = stack.back();
        stack.pop_back();
        // Cuts off what an earlier sibling's subtree left behind: after {1, 2, 3}, a sibling 4 of
        // 2 has path size 1 and gives {1, 4}.
        tree_path.resize(entry.path_size);
        if (entry.uid) {
            tree_path.push_back(*entry.uid);
        }
        const call_stack_node_t& from = *entry.source;
        if (!from.self_values.empty()) {
            call_stack_node_t* node = this;
            for (auto uid = tree_path.rbegin(); uid != tree_path.rend(); ++uid) {
                // The subscript inserts a null child when there is none, which is filled at once.
                call_stack_node_ptr_t& child = node->children[*uid];
                if (!child) {
                    child = make(node->children.get_allocator().resource());
                }
                CORVANE_CHECK(child != nullptr);
                node = child.get();
            }
            // Sources may carry different numbers of values; the target only ever widens.
            if (node->self_values.size() < from.self_values.size()) {
                node->self_values.resize(from.self_values.size(), 0);
            }
            for (std::size_t i = 0; i < from.self_values.size(); ++i) {
                node->self_values[i] += from.self_values[i];
            }
        }
        for (const auto& [uid, child] : from.children) {
            CORVANE_CHECK(child != nullptr);
            stack.push_back({child.get(), tree_path.size(), uid});
        }
    }
    tree_path.resize(base_size);
}

void call_stack_node_t::compute_totals(std::size_t count)
{
    // Post-order over an explicit stack: a node's totals need its children's first.
    struct pending_t {
        call_stack_node_t* node;
        bool children_pushed;
    };
    std::vector<pending_t> stack{{this, false}};
    while (!stack.empty()) {
        if (!stack.back().children_pushed) {
            // Marked before the children are pushed, because back() then means another entry. The
            // node is likewise reached through its own pointer, as pushing may move the stack.
            stack.back().children_pushed = true;
            call_stack_node_t& node = *stack.back().node;
            for (const auto& [uid, child] : node.children) {
                CORVANE_CHECK(child != nullptr);
                stack.push_back({child.get(), false});
            }
            continue;
        }
        call_stack_node_t& node = *stack.back().node;
        stack.pop_back();
        // Self values {4, 1} with a count of 3 start the totals as {4, 1, 0}; values past the
        // count are left out.
        node.total_values.assign(
            node.self_values.begin(),
            node.self_values.begin() + static_cast<std::ptrdiff_t>(std::min(count, node.self_values.size())));
        node.total_values.resize(count, 0);
        node.height = 0;
        for (const auto& [uid, child] : node.children) {
            // A leaf keeps height 0, and a parent stands one above its highest child.
            node.height = std::max(node.height, child->height + 1);
            for (std::size_t i = 0; i < count; ++i) {
                node.total_values[i] += child->total_values[i];
            }
        }
    }
}

}
