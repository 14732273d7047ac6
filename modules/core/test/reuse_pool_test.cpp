#include "core/reuse_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(reuse_pool, gives_back_the_last_object_handed_in_with_its_memory)
{
    reuse_pool_t<std::string> pool;
    EXPECT_FALSE(pool.take().has_value());
    std::string first(1000, 'a');
    std::string second(5000, 'b');
    const char* const second_bytes = second.data();
    pool.give(std::move(first));
    pool.give(std::move(second));
    EXPECT_EQ(pool.size(), 2U);
    const std::optional<std::string> taken = pool.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->data(), second_bytes);
    EXPECT_EQ(*pool.take(), std::string(1000, 'a'));
    EXPECT_FALSE(pool.take().has_value());
}

// Tasks on several threads take and hand back the same objects: none is lost or taken twice.
TEST(reuse_pool, objects_pass_between_threads_one_holder_at_a_time)
{
    reuse_pool_t<std::unique_ptr<int>> pool;
    constexpr int objects = 8;
    for (int i = 0; i < objects; ++i) {
        pool.give(std::make_unique<int>(0));
    }
    constexpr int threads = 4;
    constexpr int rounds = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                std::optional<std::unique_ptr<int>> object = pool.take();
                if (!object) {
                    continue;
                }
                // Held by this thread alone until handed back.
                ++**object;
                pool.give(std::move(*object));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    int uses = 0;
    for (int i = 0; i < objects; ++i) {
        std::optional<std::unique_ptr<int>> object = pool.take();
        ASSERT_TRUE(object.has_value());
        uses += **object;
    }
    EXPECT_FALSE(pool.take().has_value());
    // Every thread found an object each round: there are more objects than threads.
    EXPECT_EQ(uses, threads * rounds);
}

}
}
