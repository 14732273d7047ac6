#include "core/ordered_batch_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane {
namespace {

struct batch_t {
    std::vector<int> values;
    std::thread::id filled_by;
};

using pipeline_t = ordered_batch_pipeline_t<batch_t, 2>;

/// Fills batches of `per_batch` consecutive values from 0 up to `count`, then stops.
struct counting_producer_t {
    int count;
    int per_batch;
    int next = 0;
    int batches = 0;

    bool operator()(batch_t& batch)
    {
        ++batches;
        batch.values.clear();
        batch.filled_by = std::this_thread::get_id();
        while (next < count && static_cast<int>(batch.values.size()) < per_batch) {
            batch.values.push_back(next++);
        }
        return next < count;
    }
};

TEST(ordered_batch_pipeline, batches_reach_the_calling_thread_in_the_order_they_were_filled)
{
    pipeline_t pipeline;
    // Reused: a second run starts afresh with the batches the first left.
    for (const int count : {1000, 7, 0}) {
        counting_producer_t produce{count, 10};
        std::vector<int> seen;
        std::size_t batches = 0;
        const std::thread::id caller = std::this_thread::get_id();
        pipeline.run(produce, [&](batch_t& batch) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_NE(batch.filled_by, caller);
            seen.insert(seen.end(), batch.values.begin(), batch.values.end());
            ++batches;
        });
        std::vector<int> expected(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            expected[static_cast<std::size_t>(i)] = i;
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(batches, static_cast<std::size_t>(produce.batches));
    }
}

TEST(ordered_batch_pipeline, a_producer_failure_arrives_after_everything_it_filled_was_consumed)
{
    pipeline_t pipeline;
    int next = 0;
    std::vector<int> seen;
    const auto produce = [&](batch_t& batch) {
        batch.values.clear();
        for (int i = 0; i < 10; ++i) {
            if (next == 25) {
                throw std::runtime_error("bad record");
            }
            batch.values.push_back(next++);
        }
        return true;
    };
    try {
        pipeline.run(produce, [&](batch_t& batch) { seen.insert(seen.end(), batch.values.begin(), batch.values.end()); });
        FAIL() << "the producer's exception was lost";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad record");
    }
    // Values 20 to 24 were in the batch being filled when it threw.
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.back(), 24);
}

TEST(ordered_batch_pipeline, a_consumer_failure_stops_the_producer_and_reaches_the_caller)
{
    pipeline_t pipeline;
    std::atomic<int> produced{0};
    // An endless producer: only the consumer's failure ends the run.
    const auto produce = [&](batch_t& batch) {
        batch.values.assign(1, produced++);
        return true;
    };
    int consumed = 0;
    EXPECT_THROW(pipeline.run(produce,
                              [&](batch_t&) {
                                  if (++consumed == 3) {
                                      throw std::logic_error("write failed");
                                  }
                              }),
                 std::logic_error);
    EXPECT_EQ(consumed, 3);
    // With two batches in the ring it never runs more than one batch ahead of the failed one.
    EXPECT_LE(produced.load(), 4);
}

}
}
