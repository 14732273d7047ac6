#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane {

/// Two stages over a ring of `Depth` reused batches: a producer on a thread of its own fills the
/// batches, and the calling thread consumes them in the order they were filled, so that the work
/// of the producer overlaps the consumer's while everything the consumer does keeps its order
/// and its thread.
template <typename Batch, std::size_t Depth = 3>
class ordered_batch_pipeline_t {
    static_assert(Depth >= 2, "one batch is filled while another is consumed");

public:
    /// `produce(Batch&)` fills a batch (handed over as the last consume left it: the producer
    /// clears it) and returns false once that was the last one. `consume(Batch&)` gets every
    /// filled batch in order. When `produce` throws, the batch it was filling is consumed too
    /// and the exception then reaches the caller; when `consume` throws, the producer stops after
    /// its current batch and the exception reaches the caller. Returns once both stages are done.
    template <typename Produce, typename Consume>
    void run(Produce&& produce, Consume&& consume)
    {
        filled_ = 0;
        consumed_ = 0;
        finished_ = false;
        stopped_ = false;
        producer_error_ = nullptr;
        std::thread producer([&] { run_producer(produce); });
        try {
            run_consumer(consume);
        }
        catch (...) {
            {
                const std::lock_guard guard(lock_);
                stopped_ = true;
            }
            slot_freed_.notify_one();
            producer.join();
            throw;
        }
        producer.join();
        if (producer_error_) {
            std::rethrow_exception(producer_error_);
        }
    }

private:
    template <typename Produce>
    void run_producer(Produce& produce) noexcept
    {
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock guard(lock_);
                slot_freed_.wait(guard, [&] { return stopped_ || filled_ - consumed_ < Depth; });
                if (stopped_) {
                    return;
                }
                slot = filled_ % Depth;
            }
            bool more = false;
            std::exception_ptr error;
            try {
                more = produce(batches_[slot]);
            }
            catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard guard(lock_);
                ++filled_;
                if (error || !more) {
                    producer_error_ = error;
                    finished_ = true;
                }
            }
            batch_filled_.notify_one();
            if (error || !more) {
                return;
            }
        }
    }

    template <typename Consume>
    void run_consumer(Consume& consume)
    {
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock guard(lock_);
                batch_filled_.wait(guard, [&] { return consumed_ < filled_ || finished_; });
                if (consumed_ == filled_) {
                    return;
                }
                slot = consumed_ % Depth;
            }
            consume(batches_[slot]);
            {
                const std::lock_guard guard(lock_);
                ++consumed_;
            }
            slot_freed_.notify_one();
        }
    }

    std::array<Batch, Depth> batches_{};
    std::mutex lock_;
    std::condition_variable batch_filled_;
    std::condition_variable slot_freed_;
    // Counted, never wrapped: the slot of batch i is i % Depth.
    std::size_t filled_ = 0;
    std::size_t consumed_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr producer_error_;
};

}
