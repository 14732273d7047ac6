#pragma once

#include "analysis/db_generation_result.hpp"
#include "captures/analysis_options.hpp"
#include "captures/capture_directory.hpp"
#include "elfdwarf/image_arrivals.hpp"
#include "elfdwarf/progress_callback.hpp"
#include "zqcformat/generation/generation_services.hpp"
#include "zqcformat/analysis_session_parameters.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"
#include "core/kernel_module_locator.hpp"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace corvane::zqcformat::analysis::detail {

/// Copies the images the capture uses from this machine into the capture; true when it collected.
/// Given arrivals, it says there what it copies as it goes, for the images to be processed
/// meanwhile.
using image_collector_t = std::function<bool(const corvane::analysis::capture_directory_t&,
                                             const std::set<std::string>&,
                                             const cancellation_predicate_t&,
                                             const filesystem::kernel_module_locator_t*,
                                             elfdwarf::image_arrivals_t*)>;

/// Reuses the capture's database when it is valid (clean not set, index.db and data.db regular
/// files, a valid index.db header, a state.xml that reads back), otherwise removes the db folder
/// and generates it again beside the image analysis, on the given executor; with an image
/// collector the images are collected first (after generation, when generating, and then
/// processed as they are copied in when the executor runs tasks side by side). Returns the result read back from disk, or null
/// when generation did not succeed (its db folder is removed) or its state file does not read back.
/// Every task it submitted has ended when it returns or lets an exception pass; a failed task
/// raises the cancellation flag first.
std::unique_ptr<corvane::analysis::db_generation_result_t> generate_db_helper(
    const corvane::analysis::capture_directory_t& directory,
    const corvane::analysis::analysis_options_t& options,
    analysis_session_parameters_t& session,
    cancellation_predicate_t& cancelled,
    generation_services_t::generation_progress_t& generation_progress,
    elfdwarf::progress_callback_t& image_progress,
    executor_interface_t& executor,
    const image_collector_t& collect_images,
    const generation_services_t& services = generation_services_t::production());

}
