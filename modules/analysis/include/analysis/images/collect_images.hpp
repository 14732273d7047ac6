#pragma once

#include "captures/capture_directory.hpp"

#include "elfdwarf/image_arrivals.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"
#include "core/kernel_module_locator.hpp"

#include <set>
#include <string>

namespace corvane::analysis::images {

/// Copies the images the capture uses (and the kernel modules the locator finds) from this
/// machine into the capture's images and debug-files folders. True when it collected any. With an
/// executor of concurrency above 1 the images are copied side by side on it; what is logged,
/// and what is copied, is the same as one path after another, but for an unexpected error,
/// which images after it may have been copied before it is thrown. The largest images are
/// copied first. With arrivals, it says there before copying which names it may write, and
/// settles each once every path of that name is handled (a later path of the same name may
/// copy what an earlier one could not), so that images are processed as they come. Each copy
/// appears under its name only whole (a run stopped while it copies leaves no cut copy, and
/// what it left unfinished is removed by the next collection), and never replaces a file.
bool collect_images(const capture_directory_t& directory,
                    const std::set<std::string>& executable_paths,
                    const cancellation_predicate_t& cancelled,
                    const filesystem::kernel_module_locator_t* locator,
                    executor_interface_t* executor = nullptr,
                    elfdwarf::image_arrivals_t* arrivals = nullptr);

}
