#pragma once

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::analysis::report {

/// Runs numbered tasks side by side on an executor while the caller takes their results in
/// task order, as a loop over them would have produced them. Tasks come in groups whose tasks
/// run one after another on one thread, in order (tasks that write the same tree); groups are
/// started in order of their first task. The caller's thread runs a group itself when it needs
/// a result whose group no worker has started, so that without an executor, or with one of
/// concurrency 1, every task runs on the caller's thread just before its result is taken. With a
/// window, workers start no group more than that many groups past the one whose result was taken
/// last, so that results waiting to be taken stay few.
template <typename Result>
class ordered_task_runner_t {
public:
    using task_t = std::function<Result(std::size_t)>;

    /// groups: the task numbers of each group, ascending, every task in exactly one group, the
    /// groups in order of their first task. run(task) gives a task's result; what it throws is
    /// thrown again by take(task). window: 0 for none.
    ordered_task_runner_t(std::vector<std::vector<std::size_t>> groups,
                          task_t run,
                          executor_interface_t* executor,
                          std::size_t window = 0)
        : groups_(std::move(groups)), run_(std::move(run)), window_(window), released_(window)
    {
        std::size_t task_count = 0;
        for (const std::vector<std::size_t>& group : groups_) {
            task_count += group.size();
        }
        slots_.resize(task_count);
        group_of_.resize(task_count);
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            for (const std::size_t task : groups_[g]) {
                group_of_.at(task) = g;
            }
        }
        const std::size_t concurrency = executor == nullptr ? 1 : executor->concurrency();
        // The caller's thread is one of the workers.
        const std::size_t workers = std::min(concurrency, groups_.size()) - std::min<std::size_t>(1, groups_.size());
        try {
            for (std::size_t i = 0; i < workers; ++i) {
                workers_.push_back(executor->submit(stop_, [this](cancellation_predicate_t& stop) {
                    while (!stop() && run_next_group()) {
                    }
                }));
            }
        }
        catch (...) {
            stop_and_wait();
            throw;
        }
    }

    ordered_task_runner_t(const ordered_task_runner_t&) = delete;
    ordered_task_runner_t& operator=(const ordered_task_runner_t&) = delete;

    /// Stops the workers after the groups they run and waits for them.
    ~ordered_task_runner_t() { stop_and_wait(); }

    /// The result of a task, once; runs groups on this thread while the task's group is not
    /// started, then waits for the task.
    Result take(std::size_t task)
    {
        const std::size_t group = group_of_.at(task);
        if (window_ != 0) {
            // Released half a window at a time, so that held-back workers wake in bursts
            // rather than at every result; the group needed now is always released.
            bool wake = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (released_ <= group + window_ / 2) {
                    released_ = group + 1 + window_;
                    wake = held_back_ != 0;
                }
            }
            if (wake) {
                released_changed_.notify_all();
            }
        }
        while (next_group_.load(std::memory_order_acquire) <= group) {
            run_next_group();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        awaited_ = task;
        done_.wait(lock, [&] { return slots_[task].done; });
        awaited_ = no_task;
        slot_t& slot = slots_[task];
        if (slot.error) {
            std::rethrow_exception(slot.error);
        }
        Result result = std::move(*slot.result);
        slot.result.reset();
        return result;
    }

private:
    struct slot_t {
        std::optional<Result> result;
        std::exception_ptr error;
        bool done = false;
    };

    void stop_and_wait() noexcept
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_.cancel();
        }
        released_changed_.notify_all();
        for (std::future<void>& worker : workers_) {
            worker.wait();
        }
    }

    /// Claims the next group not started and runs it; false when every group was started.
    bool run_next_group()
    {
        const std::size_t group = next_group_.fetch_add(1, std::memory_order_acq_rel);
        if (group >= groups_.size()) {
            return false;
        }
        if (window_ != 0) {
            // The caller's own claims are always released: take() releases its group first.
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_back_;
            released_changed_.wait(lock, [&] { return group < released_ || stop_(); });
            --held_back_;
            if (group >= released_) {
                return false;
            }
        }
        // A group's tasks build on each other: after a failure the rest give the same error.
        std::exception_ptr error;
        for (const std::size_t task : groups_[group]) {
            std::optional<Result> result;
            if (!error) {
                try {
                    result.emplace(run_(task));
                }
                catch (...) {
                    error = std::current_exception();
                }
            }
            bool awaited = false;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                slots_[task].result = std::move(result);
                slots_[task].error = error;
                slots_[task].done = true;
                awaited = awaited_ == task;
            }
            // Only the caller waits for results, and only for one at a time: a wake-up for
            // every other task would cost a switch each.
            if (awaited) {
                done_.notify_all();
            }
        }
        return true;
    }

    std::vector<std::vector<std::size_t>> groups_;
    task_t run_;
    std::vector<std::size_t> group_of_;
    std::vector<slot_t> slots_;
    std::atomic<std::size_t> next_group_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    static constexpr std::size_t no_task = ~std::size_t{0};
    /// The task take() waits for; guarded by mutex_.
    std::size_t awaited_ = no_task;
    std::size_t window_;
    /// Workers waiting for their group to be released; guarded by mutex_.
    std::size_t held_back_ = 0;
    /// Groups below this may start; guarded by mutex_.
    std::size_t released_;
    std::condition_variable released_changed_;
    cancellation_predicate_t stop_;
    std::vector<std::future<void>> workers_;
};

}
