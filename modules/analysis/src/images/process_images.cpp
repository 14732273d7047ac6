#include "analysis/images/process_images.hpp"

#include <stdexcept>

namespace corvane::analysis::images {

std::optional<std::vector<elfdwarf::processed_image_t>> process_images(cancellation_predicate_t&,
                                                                       const capture_directory_t&,
                                                                       const std::set<std::string>& image_names,
                                                                       elfdwarf::progress_callback_t&)
{
    // With nothing to analyse there is nothing this build lacks.
    if (image_names.empty()) {
        return std::nullopt;
    }
    throw std::runtime_error("Image processing is not available in this build");
}

}
