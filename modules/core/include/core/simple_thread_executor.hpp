#pragma once

#include "core/executor_interface.hpp"

#include <memory>

namespace corvane {

/// Runs each task on a new detached thread, or, when synchronous, inside dispatch on the
/// calling thread. Threads are not tracked: callers wait on the futures.
class simple_thread_executor_t final : public executor_interface_t {
public:
    explicit simple_thread_executor_t(bool synchronous) noexcept : synchronous_(synchronous) {}

    void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) override;

    /// The machine's cores, or 1 when synchronous.
    std::size_t concurrency() const noexcept override;

    bool synchronous() const noexcept { return synchronous_; }

private:
    bool synchronous_;
};

/// Thread entry of a dispatched task; the task is destroyed on that thread when it returns.
void run_executor_task(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task);

}
