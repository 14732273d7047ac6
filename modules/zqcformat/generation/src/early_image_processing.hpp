#pragma once

#include "zqcformat/generation/generation_services.hpp"

#include "elfdwarf/recorded_progress.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::zqcformat::analysis::detail {

/// Image processing started while a database that looks reusable has its metadata set read,
/// which the processing does not depend on: the images of a reused database are checked by the
/// time the set is read instead of after it. What the processing reports is kept and passed on
/// only when its result is taken, so the console reads as if it had started after the check.
/// A database found not reusable after all is removed: the processing is stopped and waited for
/// first, and whatever it wrote goes with the folder.
class early_image_processing_t {
public:
    using processed_images_t = std::optional<std::vector<elfdwarf::processed_image_t>>;

    /// Starts the processing of the named images on the executor; the arguments must outlive it.
    early_image_processing_t(const generation_services_t& services, const corvane::analysis::capture_directory_t& directory,
                             const std::set<std::string>& images, executor_interface_t& executor);
    early_image_processing_t(const early_image_processing_t&) = delete;
    early_image_processing_t& operator=(const early_image_processing_t&) = delete;
    ~early_image_processing_t();

    /// Waits for the processing and passes its reports on to the callback; raises the flag when
    /// the processing gave the images up, as it would have raised it had it run on that flag.
    /// An exception of the processing passes.
    processed_images_t take(cancellation_predicate_t& cancelled, elfdwarf::progress_callback_t& progress);

    /// Stops the processing and waits for it, dropping its result and its reports.
    void abandon() noexcept;

private:
    cancellation_predicate_t stopped_;
    elfdwarf::recorded_progress_t progress_;
    std::future<processed_images_t> result_;
};

}
