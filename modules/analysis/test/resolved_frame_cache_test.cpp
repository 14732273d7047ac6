/*
 * Checks which resolved addresses the frame cache keeps, and that a lookup only ever answers with
 * the result stored for the same machine, mapping and address. The first test goes through
 * resolve() with a callback that counts its calls, so a kept result shows as one call and any
 * other as one call per lookup. The second fills the cache with store() and reads it with find(),
 * first with a few keys that differ in one part and then with more addresses than it can hold.
 */
#include "analysis/profile/resolved_frame_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace corvane::analysis::profile {
namespace {

using images::sampled_address_t;
using images::visited_address_t;

const db::executable_path_t kernel{"[kernel]", executable_path_id_t::kernel, 0};
const db::executable_path_t app{"/bin/app", executable_path_id_t{3}, 5};

// Only its address is used: image_symbol() needs a non-null header pointer, which jitted() lacks
// in the same mapping.
const images::function_header_footer_t header{};

visited_address_t image_symbol(std::uint64_t key) { return {true, true, &header, nullptr, 4, global_symbol_uid_t(key)}; }
visited_address_t kernel_symbol(std::uint64_t key) { return {true, true, nullptr, nullptr, 8, global_symbol_uid_t(key)}; }
visited_address_t image_level(std::uint64_t key) { return {false, true, nullptr, nullptr, 0x40, global_symbol_uid_t(key)}; }
// Jitted code resolves like a kernel symbol, but outside the kernel.
visited_address_t jitted(std::uint64_t key) { return {true, true, nullptr, nullptr, 2, global_symbol_uid_t(key)}; }
visited_address_t unknown() { return {false, false, nullptr, nullptr, 0x1234, global_symbol_uid_t::unknown}; }

TEST(resolved_frame_cache, keeps_what_the_task_cannot_resolve_otherwise_and_nothing_else)
{
    struct case_t {
        const char* name;
        sampled_address_t address;
        visited_address_t result;
        bool kept;
    };
    // The kernel symbol and the jitted rows have results of the same shape, both flags set and no
    // header, so what decides between them is the mapping in the address.
    const case_t cases[] = {
        {"a kernel symbol", {0xffff0010, &kernel}, kernel_symbol(1), true},
        {"an unknown kernel address", {0xffff0020, &kernel}, image_level(2), true},
        {"a symbol of an image", {0x1010, &app}, image_symbol(3), true},
        {"an image without a symbol there", {0x1020, &app}, image_level(4), true},
        {"jitted code in a mapping", {0x1030, &app}, jitted(5), false},
        {"an unknown frame in a mapping", {0x1040, &app}, unknown(), false},
        {"jitted code outside any mapping", {0x2000, nullptr}, jitted(6), false},
    };
    for (const case_t& c : cases) {
        // A fresh cache for each case, so no earlier row can answer for a later one.
        resolved_frame_cache_t cache;
        int resolutions = 0;
        const auto resolve = [&] {
            ++resolutions;
            return c.result;
        };
        // Every round compares the whole result, so a cached answer must equal a freshly resolved
        // one.
        for (int i = 0; i < 3; ++i) {
            const visited_address_t r = cache.resolve(7, c.address, resolve);
            EXPECT_EQ(r.key, c.result.key) << c.name;
            EXPECT_EQ(r.offset, c.result.offset) << c.name;
            EXPECT_EQ(r.frame_setup, c.result.frame_setup) << c.name;
            EXPECT_EQ(r.resolved, c.result.resolved) << c.name;
            EXPECT_EQ(r.known, c.result.known) << c.name;
        }
        EXPECT_EQ(resolutions, c.kept ? 1 : 3) << c.name;
    }
}

TEST(resolved_frame_cache, an_address_is_kept_per_machine_and_per_mapping)
{
    resolved_frame_cache_t cache;
    const db::executable_path_t other{"/bin/other", executable_path_id_t{4}, 7};
    // The same address 0x10 goes in three times, differing only in machine or mapping; a key that
    // left out either would let a later store answer for an earlier one.
    cache.store(1, {0x10, &kernel}, kernel_symbol(1));
    cache.store(2, {0x10, &kernel}, kernel_symbol(2));
    cache.store(1, {0x10, &app}, image_symbol(3));
    ASSERT_NE(cache.find(1, {0x10, &kernel}), nullptr);
    EXPECT_EQ(cache.find(1, {0x10, &kernel})->key, global_symbol_uid_t(1));
    ASSERT_NE(cache.find(2, {0x10, &kernel}), nullptr);
    EXPECT_EQ(cache.find(2, {0x10, &kernel})->key, global_symbol_uid_t(2));
    ASSERT_NE(cache.find(1, {0x10, &app}), nullptr);
    EXPECT_EQ(cache.find(1, {0x10, &app})->key, global_symbol_uid_t(3));
    // Each of these three lookups changes one part of a stored key: the mapping, the address, then
    // the machine.
    EXPECT_EQ(cache.find(1, {0x10, &other}), nullptr);
    EXPECT_EQ(cache.find(1, {0x11, &app}), nullptr);
    EXPECT_EQ(cache.find(3, {0x10, &kernel}), nullptr);

    // Many addresses share the slots: whatever a slot holds, a hit is the resolution stored for
    // exactly that address.
    for (std::uint64_t a = 0; a < 100000; ++a) {
        // The key follows from the address, so a hit on another address's slot shows: a = 100
        // stores address 400 with key 110.
        cache.store(1, {a * 4, &app}, image_symbol(a + 10));
    }
    std::uint64_t hits = 0;
    for (std::uint64_t a = 0; a < 100000; ++a) {
        if (const visited_address_t* r = cache.find(1, {a * 4, &app})) {
            EXPECT_EQ(r->key, global_symbol_uid_t(a + 10));
            ++hits;
        }
    }
    // Without any hit the loop above would have checked nothing, and with 100000 hits no slot
    // would have been shared.
    EXPECT_GT(hits, 0U);
    EXPECT_LT(hits, 100000U);
}

}
}
