/*
 * Lets one thread read the two metadata lists ahead of the thread that needs them. The state,
 * changed only under the mutex, decides who reads, so the file work itself can run without the
 * lock.
 */
#include "metadata_lists_read_ahead.hpp"

#include <utility>

namespace corvane::analysis::images {

metadata_lists_read_ahead_t::metadata_lists_read_ahead_t(boost::filesystem::path metadata_dir)
    : metadata_dir_(std::move(metadata_dir))
{
}

void metadata_lists_read_ahead_t::read() noexcept
{
    {
        const std::lock_guard lock(mutex_);
        if (state_ != state_t::idle) {
            return;
        }
        state_ = state_t::reading;
    }
    try {
        inlines_ = read_inlines_xml(metadata_dir_);
        sources_ = read_sources_xml(metadata_dir_);
    }
    catch (...) {
        // The method is noexcept, so an exception that escaped would end the process; it is stored
        // for take() to rethrow.
        failure_ = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        state_ = state_t::done;
    }
    read_.notify_all();
}

void metadata_lists_read_ahead_t::take(inline_table_t& inlines, source_files_t& sources)
{
    std::unique_lock lock(mutex_);
    if (state_ == state_t::idle) {
        // Claiming the lists before unlocking makes a read() that starts late return at once.
        state_ = state_t::taken;
        lock.unlock();
        inlines = read_inlines_xml(metadata_dir_);
        sources = read_sources_xml(metadata_dir_);
        return;
    }
    read_.wait(lock, [this] { return state_ != state_t::reading; });
    state_ = state_t::taken;
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    inlines = std::move(inlines_);
    sources = std::move(sources_);
}

}
