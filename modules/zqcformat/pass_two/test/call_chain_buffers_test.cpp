/*
 * Checks a pool that keeps the storage of call chains for reuse. Giving a chain back moves its
 * storage into the pool, and taking hands the latest one to a chain that has no room. Limits on
 * the size of a buffer and on the number kept bound what the pool holds, and a refused chain stays
 * with its owner unchanged. The tests follow storage by data pointer and capacity.
 */
#include "zqcformat/pass_two/call_chain_buffers.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using chain_t = std::vector<std::uint64_t>;

// Reserving first fixes the capacity, as the assign then fits without reallocating. That needs
// size to be no larger than room.
chain_t chain_with_room(std::size_t room, std::size_t size = 3)
{
    chain_t chain;
    chain.reserve(room);
    chain.assign(size, 0x401000);
    return chain;
}

TEST(call_chain_buffers, a_buffer_given_back_comes_out_emptied_with_its_room_last_in_first_out)
{
    call_chain_buffers_t buffers;
    chain_t first = chain_with_room(16);
    chain_t second = chain_with_room(32);
    // Noted before the storage changes hands, to recognise it later by address.
    const std::uint64_t* first_words = first.data();
    const std::uint64_t* second_words = second.data();
    buffers.give_back(first);
    buffers.give_back(second);
    EXPECT_EQ(first.capacity(), 0u);
    EXPECT_EQ(second.capacity(), 0u);
    EXPECT_EQ(buffers.kept(), 2u);

    chain_t a;
    chain_t b;
    buffers.take(a);
    buffers.take(b);
    // The second buffer was given back last, so it comes out first.
    EXPECT_EQ(a.data(), second_words);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 32u);
    EXPECT_EQ(b.data(), first_words);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(buffers.kept(), 0u);

    // Nothing kept: the chain stays without room and the decode allocates as before.
    chain_t c;
    buffers.take(c);
    EXPECT_EQ(c.capacity(), 0u);
}

TEST(call_chain_buffers, keeps_only_buffers_with_room_in_bounds_and_leaves_the_rest_with_their_owner)
{
    struct case_t {
        const char* name;
        std::size_t room;
        std::size_t size;
        bool kept;
    };
    // Capacity decides, not size: an empty chain with room for 8 is kept. The last two rows sit on
    // either side of the size limit.
    const case_t cases[] = {
        {"no room", 0, 0, false},
        {"one word", 1, 1, true},
        {"room but empty", 8, 0, true},
        {"largest kept", call_chain_buffers_t::largest_kept, 5, true},
        {"above the largest", call_chain_buffers_t::largest_kept + 1, 5, false},
    };
    for (const case_t& c : cases) {
        call_chain_buffers_t buffers;
        chain_t chain = chain_with_room(c.room, c.size);
        // Read before the call, since a refused chain must still have exactly this capacity
        // afterwards.
        const std::size_t room = chain.capacity();
        buffers.give_back(chain);
        EXPECT_EQ(buffers.kept(), c.kept ? 1u : 0u) << c.name;
        if (!c.kept) {
            EXPECT_EQ(chain.size(), c.size) << c.name;
            EXPECT_EQ(chain.capacity(), room) << c.name;
        }
    }
}

TEST(call_chain_buffers, a_chain_with_room_of_its_own_keeps_it_and_takes_nothing)
{
    call_chain_buffers_t buffers;
    chain_t spare = chain_with_room(16);
    buffers.give_back(spare);
    chain_t own = chain_with_room(4, 2);
    const std::uint64_t* own_words = own.data();
    buffers.take(own);
    EXPECT_EQ(own.data(), own_words);
    EXPECT_EQ(own.size(), 2u);
    // The spare is still in the pool, so the take left it alone.
    EXPECT_EQ(buffers.kept(), 1u);
}

TEST(call_chain_buffers, stops_keeping_at_the_bound_so_a_burst_handed_back_is_freed)
{
    call_chain_buffers_t buffers;
    for (std::size_t i = 0; i < call_chain_buffers_t::max_kept; ++i) {
        chain_t chain = chain_with_room(4);
        buffers.give_back(chain);
        ASSERT_EQ(chain.capacity(), 0u) << i;
    }
    chain_t one_more = chain_with_room(4);
    buffers.give_back(one_more);
    EXPECT_EQ(buffers.kept(), call_chain_buffers_t::max_kept);
    // The refused chain still holds its three words and is freed by its owner.
    EXPECT_EQ(one_more.size(), 3u);

    // Taking one makes room for one again.
    chain_t taken;
    buffers.take(taken);
    buffers.give_back(one_more);
    EXPECT_EQ(buffers.kept(), call_chain_buffers_t::max_kept);
    EXPECT_EQ(one_more.capacity(), 0u);
}

}
}
