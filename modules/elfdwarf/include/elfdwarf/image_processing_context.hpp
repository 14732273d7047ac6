#pragma once

#include "elfdwarf/image_arrivals.hpp"
#include "elfdwarf/processed_image.hpp"
#include "elfdwarf/progress_callback.hpp"
#include "elfdwarf/spare_workers.hpp"

#include "captures/capture_directory.hpp"

#include "core/executor_interface.hpp"

#include <vector>

namespace corvane::elfdwarf {

/// What the processing of a capture's images works with and fills in.
struct image_processing_context_t {
    const analysis::capture_directory_t& directory;
    progress_callback_t& progress;
    /// One record per image processed or reused, in processing order.
    std::vector<processed_image_t>& results;
    /// Recorded in functions.bin and compared on reuse; without it no DWARF is read.
    bool read_debug_info = true;
    /// Where the images are processed side by side, as many at once as it runs tasks; without
    /// it they are processed one after another on the calling thread.
    executor_interface_t* executor = nullptr;
    /// Workers of the executor that a large image's extraction may use besides its own thread.
    spare_workers_t* spare_workers = nullptr;
    /// What image collection is still copying into the images folder: each image is processed
    /// once it has arrived, and the images processed are those of the folder once collection
    /// is over. Null: the folder is complete.
    const image_arrivals_t* arrivals = nullptr;
};

}
