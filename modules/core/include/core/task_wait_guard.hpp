#pragma once

#include "core/cancellation_predicate.hpp"

#include <functional>
#include <future>
#include <vector>

namespace corvane {

/// Keeps the tasks of one scope from outliving it. Register each task's future right after
/// submitting it; when the scope is left while a registered future has not been consumed
/// (typically because an exception passes), the guard raises the cancellation flag and waits
/// for every such task, whatever it yields. Futures consumed with get() cost nothing.
/// Declare the guard after the futures it watches, so that it runs first.
class task_wait_guard_t {
public:
    explicit task_wait_guard_t(cancellation_predicate_t& cancelled) noexcept : cancelled_(cancelled) {}
    task_wait_guard_t(const task_wait_guard_t&) = delete;
    task_wait_guard_t& operator=(const task_wait_guard_t&) = delete;

    template <typename T>
    void watch(std::future<T>& future)
    {
        pending_.push_back([&future] { return future.valid(); });
        waits_.push_back([&future] { future.wait(); });
    }

    /// Raises the flag if a watched task has not been consumed, then waits for all such tasks.
    void cancel_and_wait() noexcept
    {
        bool any_pending = false;
        for (const auto& pending : pending_) {
            any_pending = any_pending || pending();
        }
        if (!any_pending) {
            return;
        }
        cancelled_.cancel();
        for (std::size_t i = 0; i < waits_.size(); ++i) {
            if (pending_[i]()) {
                waits_[i]();
            }
        }
    }

    ~task_wait_guard_t() { cancel_and_wait(); }

private:
    cancellation_predicate_t& cancelled_;
    std::vector<std::function<bool()>> pending_;
    std::vector<std::function<void()>> waits_;
};

}
