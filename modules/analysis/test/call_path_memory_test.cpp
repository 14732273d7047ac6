#include "analysis/report/call_path_memory.hpp"

#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_path_tree.hpp"

#include "call_stack_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::analysis::report {
namespace {

using test::add_sample;
using test::top;
using test::values_t;

struct piece_t {
    std::uintptr_t start;
    std::size_t bytes;
    unsigned char fill;
};

/// Pieces do not overlap and still hold what was written into each.
void expect_disjoint_and_intact(std::vector<piece_t> pieces)
{
    for (const piece_t& piece : pieces) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.start);
        EXPECT_TRUE(std::all_of(bytes, bytes + piece.bytes, [&](unsigned char b) { return b == piece.fill; }))
            << piece.bytes << " bytes at " << piece.start;
    }
    std::sort(pieces.begin(), pieces.end(), [](const piece_t& a, const piece_t& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i - 1].start + pieces[i - 1].bytes, pieces[i].start);
    }
}

piece_t take(call_path_memory_t& memory, std::size_t bytes, unsigned char fill)
{
    void* const address = memory.allocate(bytes);
    std::memset(address, fill, bytes);
    return {reinterpret_cast<std::uintptr_t>(address), bytes, fill};
}

// Small pieces share blocks, pieces too large for a block's end get mappings of their own, and
// every piece is aligned for any scalar.
TEST(call_path_memory, pieces_of_any_size_are_aligned_and_apart)
{
    call_path_memory_t memory;
    EXPECT_EQ(memory.reserved_bytes(), 0U);
    const std::vector<std::size_t> sizes = {1, 0, 24, 7, 4096, call_path_memory_t::largest_shared_piece,
                                            call_path_memory_t::largest_shared_piece + 1, 3 * call_path_memory_t::block_bytes,
                                            100, call_path_memory_t::block_bytes - 64, 16};
    std::vector<piece_t> pieces;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        pieces.push_back(take(memory, sizes[i], static_cast<unsigned char>(i + 1)));
        EXPECT_EQ(pieces.back().start % alignof(std::max_align_t), 0U) << sizes[i];
    }
    expect_disjoint_and_intact(pieces);
    // The small pieces fit one block; the three larger ones were mapped apart, rounded up to
    // whole pages.
    constexpr std::size_t block = call_path_memory_t::block_bytes;
    constexpr std::size_t page = 4096;
    const auto in_pages = [](std::size_t bytes) { return (bytes + page - 1) / page * page; };
    EXPECT_EQ(memory.reserved_bytes(),
              block + in_pages(call_path_memory_t::largest_shared_piece + 1) + 3 * block + in_pages(block - 64));
}

TEST(call_path_memory, threads_taking_pieces_at_once_get_pieces_of_their_own)
{
    call_path_memory_t memory;
    constexpr int threads = 4;
    constexpr int per_thread = 3000;
    std::vector<std::vector<piece_t>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                taken[t].push_back(take(memory, 8 + static_cast<std::size_t>(i % 37) * 24, static_cast<unsigned char>(t + 1)));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::vector<piece_t> all;
    for (const std::vector<piece_t>& pieces : taken) {
        all.insert(all.end(), pieces.begin(), pieces.end());
    }
    expect_disjoint_and_intact(all);
}

// Trees built in a shared memory keep it while any of them lives, whoever else let it go, and
// grow their display order in it as a tree on the heap does.
TEST(call_path_memory, trees_in_a_shared_memory_outlive_the_arena_and_the_handle)
{
    std::vector<call_path_tree_t> trees;
    {
        auto memory = std::make_shared<call_path_memory_t>();
        call_path_arena_t arena(2);
        for (std::uint64_t thread = 1; thread <= 3; ++thread) {
            arena.reset();
            add_sample(arena, {1, 2, 3}, {thread, 10});
            add_sample(arena, {1, 4}, {5, 1});
            trees.push_back(arena.build(memory));
            trees.back().compute_totals(2);
        }
        EXPECT_GT(memory->reserved_bytes(), 0U);
        call_path_tree_t on_heap = arena.build();
        on_heap.compute_totals(2);
        EXPECT_EQ(top(on_heap).total_values(), top(trees.back()).total_values());
    }
    // Moved about, as the table's map does.
    std::vector<call_path_tree_t> moved = std::move(trees);
    call_path_tree_t last = std::move(moved.back());
    moved.pop_back();
    moved.push_back(std::move(last));
    for (std::uint64_t thread = 1; thread <= 3; ++thread) {
        call_path_tree_t& tree = moved[thread - 1];
        EXPECT_EQ(top(tree).at({1, 2, 3}).self_values(), (values_t{thread, 10}));
        EXPECT_EQ(top(tree).total_values(), (values_t{thread + 5, 11}));
        EXPECT_EQ(tree.height(call_path_tree_t::thread_node), 3U);
        const std::span<call_path_tree_t::index_t> order = tree.child_order(top(tree).child(1).index);
        ASSERT_EQ(order.size(), 2U);
        std::swap(order[0], order[1]);
        EXPECT_EQ(tree.uid(tree.ordered_children(top(tree).child(1).index)[0]), 4U);
    }
}

}
}
