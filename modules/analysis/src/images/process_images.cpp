#include "analysis/images/process_images.hpp"

#include "core/heap_retention.hpp"
#include "elfdwarf/image_processing_context.hpp"
#include "elfdwarf/process_capture_images.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace corvane::analysis::images {

std::optional<std::vector<elfdwarf::processed_image_t>> process_images(cancellation_predicate_t& cancelled,
                                                                       const capture_directory_t& directory,
                                                                       const std::set<std::string>& image_names,
                                                                       elfdwarf::progress_callback_t& progress,
                                                                       executor_interface_t& executor,
                                                                       const elfdwarf::image_arrivals_t* arrivals)
{
    // Collection may add to the names only when every image collected is wanted.
    if (image_names.empty() && (arrivals == nullptr || !arrivals->collected_join())) {
        return std::nullopt;
    }
    std::vector<elfdwarf::processed_image_t> results;
    const std::function<bool()> is_cancelled = [&cancelled] { return cancelled(); };
    elfdwarf::image_processing_context_t context {directory, progress, results, true, &executor, nullptr, arrivals};
    if (!elfdwarf::process_capture_images(directory, image_names, is_cancelled, context)) {
        // Generation stops too when the images were given up.
        cancelled.cancel();
        return std::nullopt;
    }
    // The images' extractions leave their workers' arenas full of freed blocks that the report
    // would not reuse; images found reusable leave next to nothing, and the trim would then hold
    // up the report for the time it takes to walk the heap.
    if (std::any_of(results.begin(), results.end(), [](const elfdwarf::processed_image_t& image) { return image.extracted; })) {
        release_free_heap();
    }
    return results;
}

}
