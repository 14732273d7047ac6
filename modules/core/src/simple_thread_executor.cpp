#include "core/simple_thread_executor.hpp"

#include <algorithm>
#include <functional>
#include <thread>
#include <utility>

namespace corvane {

void run_executor_task(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task)
{
    task->run(predicate);
}

std::size_t simple_thread_executor_t::concurrency() const noexcept
{
    if (synchronous_) {
        return 1;
    }
    // Asked once: the system reads a file for it each time, slow on some machines, and every
    // image's extraction asks. Unknown when 0.
    static const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    return cores;
}

void simple_thread_executor_t::dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task)
{
    if (synchronous_) {
        run_executor_task(predicate, std::move(task));
        return;
    }
    // When the thread cannot start, std::thread destroys its copy of the task, so the future
    // reports a broken promise and the system_error leaves through submit.
    std::thread(run_executor_task, std::ref(predicate), std::move(task)).detach();
}

}
