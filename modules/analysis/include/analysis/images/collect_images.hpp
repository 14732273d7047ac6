#pragma once

#include "captures/capture_directory.hpp"

#include "elfdwarf/image_arrivals.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"
#include "core/filesystem/copy_file.hpp"
#include "core/kernel_module_locator.hpp"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <set>
#include <string>

namespace corvane::analysis::images {

/// Where a test steps into a collection.
struct collection_hooks_t {
    /// Called before each copy with its source.
    std::function<void(const boost::filesystem::path& from)> before_copy;
    /// How each copy moves its bytes (the collector sets its check).
    filesystem::copy_steps_t steps;
};

/// Copies the images the capture uses (and the kernel modules the locator finds) from this
/// machine into the capture's images and debug-files folders. True when it collected any. With an
/// executor of concurrency above 1 the images are copied side by side on it; what is logged,
/// and what is copied, is the same as one path after another, but for an unexpected error,
/// which images after it may have been copied before it is thrown. The largest images are
/// copied first. With arrivals, it says there before copying which names it may write, and
/// settles each once every path of that name is handled (a later path of the same name may
/// copy what an earlier one could not), so that images are processed as they come. Each copy
/// appears under its name only whole (a run stopped while it copies leaves no cut copy, and
/// what it left unfinished is removed by the next collection), and never replaces a file. An
/// image or debug file is placed only when the copy is a non-empty ELF file and its source did
/// not change while it was copied. Every copy is made, written and moved relative to the
/// folders opened when collection starts, so nothing is written outside the capture whatever
/// is swapped into their places meanwhile.
bool collect_images(const capture_directory_t& directory,
                    const std::set<std::string>& executable_paths,
                    const cancellation_predicate_t& cancelled,
                    const filesystem::kernel_module_locator_t* locator,
                    executor_interface_t* executor = nullptr,
                    elfdwarf::image_arrivals_t* arrivals = nullptr,
                    const collection_hooks_t* hooks = nullptr);

}
