#pragma once

#include "zqcformat/events/warning.hpp"
#include "zqcformat/pass_two/call_chain_buffers.hpp"
#include "zqcformat/pass_two/event_batch.hpp"
#include "zqcformat/pass_two/event_variant.hpp"
#include "zqcformat/pass_two/timed_counter_event.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// What the queue of a machine's replay hands its events to when the real consumer runs on a
/// thread of its own: the events gather in batches, in the order the queue hands them on, and
/// each full batch goes to that thread, which hands it to Consumer as the queue would have. At
/// most max_pending batches wait, so the replay never runs further ahead than that and memory
/// stays bounded, and emptied batches come back for reuse. Backtraces travel flat, copied out on
/// the consumer's side (batched_payload_codec_t): a batch is read in one sweep and their buffers
/// stay on the producer's core, so a chain buffer goes straight back to the perf decoder. The warnings producers add and the counter definitions they make
/// reach the consumer in the same order as on one thread: a warning travels in the batch after
/// what was handed on before it, and a new definition waits until the consumer has caught up.
///
/// A consumer exception stops the thread's work; the replay gets it at its next hand-off or
/// drain, with every batch before it written, as the queue's flush would have thrown it.
template <class Consumer>
class threaded_event_consumer_t {
public:
    using batch_t = event_batch_t<event_variant_t>;
    /// The counter definitions that producers add and the consumer's streams look up.
    using definitions_t = std::remove_cvref_t<
        decltype(std::declval<Consumer&>().sink().counter_streams().dynamic_counter_definitions())>;

    /// What a batch gathers before it is handed on: a few of them stay in the cache of the
    /// consumer's core and keep the payloads in flight to a few MiB.
    static constexpr std::size_t batch_bytes = 256 * 1024;
    static constexpr std::size_t max_pending = 4;

    /// decoder_chains is where the perf decoder takes chain buffers from; the consumer, which then
    /// sees only read-back backtraces, keeps its own.
    threaded_event_consumer_t(Consumer& consumer, call_chain_buffers_t& decoder_chains)
        : consumer_(consumer), decoder_chains_(decoder_chains),
          consumer_definitions_(consumer.sink().counter_streams().dynamic_counter_definitions()),
          producer_definitions_(consumer_definitions_), synced_definitions_(producer_definitions_.size()),
          current_(std::make_unique<batch_t>())
    {
        free_.reserve(max_pending + 2);
        thread_ = std::thread([this] { run(); });
        // Before any batch: the thread reads it only once it has one.
        consumer_.hand_chains_to(nullptr);
    }

    threaded_event_consumer_t(const threaded_event_consumer_t&) = delete;
    threaded_event_consumer_t& operator=(const threaded_event_consumer_t&) = delete;

    /// Stops the thread; batches still waiting are dropped, unwritten.
    ~threaded_event_consumer_t()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        thread_.join();
        consumer_.hand_chains_to(&decoder_chains_);
    }

    /// Where producers add counter definitions instead of the consumer's streams.
    [[nodiscard]] definitions_t& producer_definitions() noexcept { return producer_definitions_; }

    // What the queue calls.
    template <class Visit, class Payload>
    void handle(const Visit& visit, Payload& payload)
    {
        before_add();
        if constexpr (batched_payload_codec_t<Payload>::flat) {
            current_->add_flat(visit.timestamp, payload);
            if constexpr (requires { decoder_chains_.give_back(payload.call_chain); }) {
                decoder_chains_.give_back(payload.call_chain);
            }
        } else {
            current_->add(visit.timestamp, payload);
        }
        after_add();
    }

    template <class Payload, class Visit>
    void handle_packed(const Visit& visit, const std::byte* bytes, std::size_t size)
    {
        before_add();
        current_->template add_packed<Payload>(visit.timestamp, bytes, size);
        after_add();
    }

    /// The queue writes payloads of these kinds flat at the push, so the decoder keeps their
    /// buffers and the hand-off is one copy.
    template <class Payload>
    using flat_codec_t = batched_payload_codec_t<Payload>;

    template <class Payload, class Visit>
    void handle_flat(const Visit& visit, const std::byte* bytes, std::size_t size)
    {
        before_add();
        current_->template add_flat_bytes<Payload>(visit.timestamp, bytes, size);
        after_add();
    }

    template <class Queue, class Run>
    void handle_run(Queue* /*queue*/, Run& run)
    {
        before_add();
        if constexpr (std::is_same_v<std::remove_cv_t<Run>, counter_run_t>) {
            current_->add_counter_run(run.values, run.stretch_starts);
        } else {
            current_->add_counter_run(std::span<const timed_counter_event_t>(run.data(), run.size()), {});
        }
        after_add();
    }

    /// A producer's warning, added after everything handed on so far.
    void add_warning(corvane::analysis::warning_t warning)
    {
        before_add();
        current_->add_warning(std::move(warning));
        after_add();
    }

    /// Hands on what has gathered and waits until the consumer has written every batch, then
    /// gives its streams the producers' new counter definitions; throws the consumer's exception.
    /// After it, until the next hand-off, the consumer's objects may be used on this thread.
    void drain()
    {
        submit();
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] { return failed_ || (pending_.empty() && !busy_); });
        if (failed_) {
            std::rethrow_exception(error_);
        }
        lock.unlock();
        for (const auto& [key, definition] : producer_definitions_) {
            consumer_definitions_.try_emplace(key, definition);
        }
        synced_definitions_ = producer_definitions_.size();
    }

private:
    /// A definition added since the last drain must be in the consumer's streams before any
    /// event handed on after it.
    void before_add()
    {
        if (producer_definitions_.size() != synced_definitions_) {
            drain();
        }
    }

    void after_add()
    {
        if (current_->bytes() >= batch_bytes) {
            submit();
        }
    }

    void submit()
    {
        if (current_->empty()) {
            return;
        }
        std::unique_lock lock(mutex_);
        space_.wait(lock, [this] { return failed_ || pending_.size() < max_pending; });
        if (failed_) {
            current_->clear();
            std::rethrow_exception(error_);
        }
        pending_.push_back(std::move(current_));
        std::unique_ptr<batch_t> next;
        if (!free_.empty()) {
            next = std::move(free_.back());
            free_.pop_back();
        }
        lock.unlock();
        work_.notify_one();
        current_ = next != nullptr ? std::move(next) : std::make_unique<batch_t>();
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_) {
                return;
            }
            std::unique_ptr<batch_t> batch = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
            const bool write = !failed_;
            lock.unlock();
            std::exception_ptr error;
            if (write) {
                try {
                    batch->replay(consumer_);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            batch->clear();
            lock.lock();
            busy_ = false;
            if (error) {
                failed_ = true;
                error_ = std::move(error);
            }
            if (free_.size() < free_.capacity()) {
                free_.push_back(std::move(batch));
            }
            space_.notify_all();
        }
    }

    Consumer& consumer_;
    call_chain_buffers_t& decoder_chains_;
    definitions_t& consumer_definitions_;
    definitions_t producer_definitions_;
    std::size_t synced_definitions_;
    /// The batch being filled; only the replay's thread touches it.
    std::unique_ptr<batch_t> current_;

    std::mutex mutex_;
    /// The consumer's thread waits here for batches...
    std::condition_variable work_;
    /// ...and the replay here for room, or for the consumer to catch up.
    std::condition_variable space_;
    std::deque<std::unique_ptr<batch_t>> pending_;
    std::vector<std::unique_ptr<batch_t>> free_;
    bool busy_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}
