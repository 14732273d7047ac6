/*
 * Lets threads that process images wait for a collection that is still writing them. The
 * collecting side calls expect, then settle for each name, and ends with finish or abandon; each
 * changes the state under one mutex and wakes the waiters, which test their conditions again.
 * Leaving the collecting stage releases every kind of wait.
 */
#include "elfdwarf/image_arrivals.hpp"

#include <utility>

namespace corvane::elfdwarf {

// Must come before settle for the same names: a name settled earlier would be entered as unsettled
// again and hold its waiters until collection ends.
void image_arrivals_t::expect(std::map<std::string, std::uintmax_t> names, bool modules)
{
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [name, size] : names) {
            unsettled_.insert(name);
        }
        expected_ = std::move(names);
        modules_ = modules;
        announced_ = true;
    }
    changed_.notify_all();
}

void image_arrivals_t::settle(const std::string& name, bool collected)
{
    {
        const std::lock_guard lock(mutex_);
        unsettled_.erase(name);
        collected_ = collected_ || collected;
    }
    changed_.notify_all();
}

void image_arrivals_t::finish(std::set<std::string> joined)
{
    {
        const std::lock_guard lock(mutex_);
        joined_ = std::move(joined);
        stage_ = stage_t::finished;
    }
    changed_.notify_all();
}

void image_arrivals_t::abandon() noexcept
{
    {
        const std::lock_guard lock(mutex_);
        stage_ = stage_t::abandoned;
    }
    changed_.notify_all();
}

// Reads the state without locking, so the caller must hold mutex_, as wait_for_image does.
bool image_arrivals_t::writing(const std::string& name) const
{
    if (stage_ != stage_t::collecting) {
        return false;
    }
    // Until collection has said what it writes, it may write anything.
    return !announced_ || unsettled_.count(name) != 0 || (modules_ && name.ends_with(".ko"));
}

std::map<std::string, std::uintmax_t> image_arrivals_t::expected() const
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return announced_ || stage_ != stage_t::collecting; });
    return expected_;
}

image_arrivals_t::arrival_t image_arrivals_t::wait_for_image(const std::string& name, bool named) const
{
    std::unique_lock lock(mutex_);
    // Unnamed images join once anything is collected, or as the finished collection says.
    const auto known = [&] { return named || stage_ != stage_t::collecting || (collected_join_ && collected_); };
    // Both conditions must hold at once: the file is no longer being written, and it is decided
    // whether the image joins.
    changed_.wait(lock, [&] { return !writing(name) && known(); });
    if (stage_ == stage_t::abandoned) {
        return arrival_t::abandoned;
    }
    const bool joins = named || (stage_ == stage_t::finished ? joined_.count(name) != 0 : collected_join_ && collected_);
    return joins ? arrival_t::process : arrival_t::skip;
}

void image_arrivals_t::wait_for_debug_file(const std::string& file) const
{
    std::unique_lock lock(mutex_);
    const std::string suffix = ".debug";
    changed_.wait(lock, [&] {
        if (stage_ != stage_t::collecting) {
            return true;
        }
        if (!announced_) {
            return false;
        }
        // For "a.so.debug" the wait lasts until "a.so" is settled; a file without the suffix waits
        // only for the announcement.
        return !file.ends_with(suffix) || unsettled_.count(file.substr(0, file.size() - suffix.size())) == 0;
    });
}

std::optional<std::set<std::string>> image_arrivals_t::wait_finished() const
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stage_ != stage_t::collecting; });
    if (stage_ == stage_t::abandoned) {
        return std::nullopt;
    }
    return joined_;
}

}
