#include "analysis/report/call_path_memory.hpp"

#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_path_tree.hpp"

#include "call_stack_tree.hpp"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

/// Pieces of every kind: small ones sharing a block, and ones too large for a block's end.
const std::vector<std::size_t> piece_sizes = {1, 0, 24, 7, 4096, call_path_memory_t::largest_shared_piece,
                                             call_path_memory_t::largest_shared_piece + 1, 3 * call_path_memory_t::block_bytes,
                                             100, call_path_memory_t::block_bytes - 64, 16};

/// Takes pieces of piece_sizes, and expects them aligned for any scalar, apart, and the bytes
/// reserved for them: one block for the small ones, and the larger ones rounded up to whole pages.
void expect_pieces_of_every_kind(call_path_memory_t& memory)
{
    EXPECT_EQ(memory.reserved_bytes(), 0U);
    std::vector<piece_t> pieces;
    for (std::size_t i = 0; i < piece_sizes.size(); ++i) {
        pieces.push_back(take(memory, piece_sizes[i], static_cast<unsigned char>(i + 1)));
        EXPECT_EQ(pieces.back().start % alignof(std::max_align_t), 0U) << piece_sizes[i];
    }
    expect_disjoint_and_intact(pieces);
    constexpr std::size_t block = call_path_memory_t::block_bytes;
    constexpr std::size_t page = 4096;
    const auto in_pages = [](std::size_t bytes) { return (bytes + page - 1) / page * page; };
    EXPECT_EQ(memory.reserved_bytes(),
              block + in_pages(call_path_memory_t::largest_shared_piece + 1) + 3 * block + in_pages(block - 64));
}

TEST(call_path_memory, pieces_of_any_size_are_aligned_and_apart)
{
    call_path_memory_t memory;
    expect_pieces_of_every_kind(memory);
}

/// From here on, the kernel fails the system call number with error: every call, or those whose
/// second argument (a length, for mmap and madvise) has its low 32 bits in lengths. False when
/// the filter could not be set.
bool refuse_system_call(long number, const std::vector<std::uint32_t>& lengths, int error)
{
    const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_filter refuse = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
    std::vector<sock_filter> program = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    const auto count = static_cast<std::uint8_t>(lengths.size());
    if (lengths.empty()) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 1, 0));
    }
    else {
        // Another call goes to allow; a listed length jumps over allow to refuse.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, static_cast<std::uint8_t>(count + 1)));
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
        for (std::uint8_t i = 0; i < count; ++i) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, lengths[i], static_cast<std::uint8_t>(count - i), 0));
        }
    }
    program.push_back(allow);
    program.push_back(refuse);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The kernel may refuse huge pages (none configured) or a mapping (out of mappings, say): pieces
// are then the same, on small pages or from the heap. Each case runs in a child process, where the
// kernel refuses what it names.
TEST(call_path_memory, pieces_are_the_same_when_the_kernel_refuses_huge_pages_or_mappings)
{
    constexpr std::size_t block = call_path_memory_t::block_bytes;
    struct case_t {
        const char* name;
        long system_call;
        std::vector<std::uint32_t> lengths;
        int error;
    };
    const std::vector<case_t> cases = {
        {"huge pages refused", __NR_madvise, {}, EINVAL},
        // A block, and the piece of three blocks, each mapped with a block's room to align.
        {"mappings refused", __NR_mmap, {2 * block, 5 * block}, ENOMEM},
    };
    for (const case_t& c : cases) {
        EXPECT_EXIT(
            {
                if (!refuse_system_call(c.system_call, c.lengths, c.error)) {
                    std::_Exit(2);
                }
                // The kernel refuses indeed.
                void* const mapped = ::mmap(nullptr, 2 * block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (c.system_call == __NR_mmap) {
                    EXPECT_EQ(mapped, MAP_FAILED);
                }
                else {
                    ASSERT_NE(mapped, MAP_FAILED);
                    EXPECT_NE(::madvise(mapped, 2 * block, MADV_HUGEPAGE), 0);
                    ::munmap(mapped, 2 * block);
                }
                {
                    call_path_memory_t memory;
                    expect_pieces_of_every_kind(memory);
                }
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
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
