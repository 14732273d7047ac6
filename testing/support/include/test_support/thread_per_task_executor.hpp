#pragma once

#include "core/executor_interface.hpp"
#include "core/simple_thread_executor.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace corvane::test {

/// Runs each task on a thread of its own and claims a fixed concurrency, so that work is done
/// side by side whatever the machine running the test has.
class thread_per_task_executor_t final : public executor_interface_t {
public:
    explicit thread_per_task_executor_t(std::size_t concurrency = 4) noexcept : concurrency_(concurrency) {}

    void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) override
    {
        std::thread(run_executor_task, std::ref(predicate), std::move(task)).detach();
    }
    std::size_t concurrency() const noexcept override { return concurrency_; }

private:
    std::size_t concurrency_;
};

}
