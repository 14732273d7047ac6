#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

/// Objects that tasks are done with, handed back for the next task to take: buffers keep the
/// memory they grew to, where fresh ones would take fresh pages (a fault each) and regrow.
/// Taken last in, first out, so the most recently used (and warmest) goes first. Thread-safe.
template <typename object_t>
class reuse_pool_t {
public:
    /// An object handed back earlier, or nullopt when there is none.
    std::optional<object_t> take()
    {
        const std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return std::nullopt;
        }
        std::optional<object_t> object(std::move(free_.back()));
        free_.pop_back();
        return object;
    }

    void give(object_t object)
    {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(object));
    }

    std::size_t size() const
    {
        const std::lock_guard lock(mutex_);
        return free_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<object_t> free_;
};

}
