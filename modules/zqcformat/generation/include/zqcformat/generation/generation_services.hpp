#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "captures/capture_directory.hpp"
#include "captures/zqcformat_progress_step.hpp"
#include "elfdwarf/image_arrivals.hpp"
#include "elfdwarf/processed_image.hpp"
#include "elfdwarf/progress_callback.hpp"
#include "zqcformat/capture/analysis_result.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::zqcformat::analysis::detail {

/// The phases that the generation helper runs as tasks, so that the helper's sequencing does not
/// depend on which of them this build has.
struct generation_services_t {
    using generation_progress_t = abstract_progress_monitor_consumer_t<capture::zqcformat_progress_step_t>;
    using generate_db_t = std::function<capture::analysis_result_t(
        cancellation_predicate_t&, const corvane::analysis::capture_directory_t&, generation_progress_t&)>;
    using generate_db_handing_kernel_symbols_t = std::function<capture::analysis_result_t(
        cancellation_predicate_t&, const corvane::analysis::capture_directory_t&, generation_progress_t&,
        std::optional<corvane::analysis::db::kernel_symbols_metadata_t>&, bool serialize)>;
    using process_images_t = std::function<std::optional<std::vector<elfdwarf::processed_image_t>>(
        cancellation_predicate_t&, const corvane::analysis::capture_directory_t&, const std::set<std::string>&,
        elfdwarf::progress_callback_t&, executor_interface_t&, const elfdwarf::image_arrivals_t*)>;

    /// Generates the capture database into the db folder.
    generate_db_t generate_db;
    /// Generates as generate_db does, handing out the table kernel-symbols.xml reads back as when
    /// it knows it, which the metadata set then takes instead of reading the file, on one thread
    /// when serialized. Unset, generate_db runs and the file is read.
    generate_db_handing_kernel_symbols_t generate_db_handing_kernel_symbols;
    /// Analyses the named images into the database folder's image metadata, side by side on the
    /// executor; with arrivals, also those that collection adds, each once it is copied in.
    process_images_t process_images;

    /// The phases of this build.
    static generation_services_t production();
};

}
