#pragma once

#include <atomic>

namespace corvane {

/// The cancellation flag shared by the tasks of one capture. Once cancelled it stays cancelled;
/// a task that sees it set also sees what the cancelling thread wrote before cancelling.
class cancellation_predicate_t {
public:
    cancellation_predicate_t() noexcept = default;
    cancellation_predicate_t(const cancellation_predicate_t&) = delete;
    cancellation_predicate_t& operator=(const cancellation_predicate_t&) = delete;

    /// Whether cancellation was requested.
    bool operator()() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_{false};
};

}
