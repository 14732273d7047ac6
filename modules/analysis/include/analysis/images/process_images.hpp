#pragma once

#include "captures/capture_directory.hpp"
#include "elfdwarf/image_arrivals.hpp"
#include "elfdwarf/processed_image.hpp"
#include "elfdwarf/progress_callback.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::analysis::images {

/// Analyses the named images of the capture's images folder into the image-metadata folder of
/// its database, on as many workers as the executor runs tasks at once. Empty when cancelled.
/// With arrivals, the images that collection is still copying in are processed as they arrive,
/// with those that it adds to the names.
std::optional<std::vector<elfdwarf::processed_image_t>> process_images(cancellation_predicate_t& cancelled,
                                                                       const capture_directory_t& directory,
                                                                       const std::set<std::string>& image_names,
                                                                       elfdwarf::progress_callback_t& progress,
                                                                       executor_interface_t& executor,
                                                                       const elfdwarf::image_arrivals_t* arrivals = nullptr);

}
