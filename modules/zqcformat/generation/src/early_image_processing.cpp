/*
 * Runs image processing ahead of time on a cancellation flag and a progress recorder of its own,
 * so it can be dropped without the caller's flag or console noticing. The constructor submits the
 * task. After that either take() waits and hands over reports and result, or abandon(), also
 * called by the destructor, stops the task and waits.
 */
#include "early_image_processing.hpp"

#include <exception>

namespace corvane::zqcformat::analysis::detail {

// The task refers to progress_, which is declared before result_ and therefore already exists when
// the task is submitted.
early_image_processing_t::early_image_processing_t(const generation_services_t& services,
                                                   const corvane::analysis::capture_directory_t& directory,
                                                   const std::set<std::string>& images,
                                                   executor_interface_t& executor)
    : result_(executor.submit(stopped_, services.process_images, std::cref(directory), std::cref(images),
                              std::ref(progress_), std::ref(executor), nullptr))
{
}

early_image_processing_t::~early_image_processing_t()
{
    abandon();
}

early_image_processing_t::processed_images_t early_image_processing_t::take(cancellation_predicate_t& cancelled,
                                                                            elfdwarf::progress_callback_t& progress)
{
    processed_images_t images;
    std::exception_ptr failure;
    try {
        // get() leaves the future invalid, so the destructor's abandon() has nothing left to do
        // after a take().
        images = result_.get();
    }
    catch (...) {
        failure = std::current_exception();
    }
    // What it reported before it failed, it would have reported before the failure passed.
    progress_.replay(progress);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (stopped_()) {
        cancelled.cancel();
    }
    return images;
}

void early_image_processing_t::abandon() noexcept
{
    if (!result_.valid()) {
        return;
    }
    stopped_.cancel();
    // wait() does not rethrow, so a failure of the task is dropped with the future and cannot
    // leave this noexcept function.
    result_.wait();
    result_ = {};
}

}
