/*
 * Bundles what a generation run produced into one result object for a capture directory. One
 * overload reads the metadata set from the directory first and then hands over to the other, which
 * does the assembly.
 */
#include "zqcformat/generation/make_db_generation_result.hpp"

#include "analysis/db/read/db_metadata_reader.hpp"

#include <utility>

namespace corvane::zqcformat::analysis::detail {

namespace analysis_db = corvane::analysis::db;

// For callers that hold only the state metadata; the rest is read back from the directory, so the
// database must be in place by then.
std::unique_ptr<corvane::analysis::db_generation_result_t> make_db_generation_result(
    const corvane::analysis::capture_directory_t& directory,
    analysis_db::state_metadata_t state,
    std::set<std::string> image_paths,
    std::vector<elfdwarf::processed_image_t> processed_images,
    std::set<std::string> jitdump_files,
    bool regenerate_reports)
{
    return make_db_generation_result(directory, analysis_db::read::read_db_metadata_set(directory, std::move(state)),
                                     std::move(image_paths), std::move(processed_images), std::move(jitdump_files),
                                     regenerate_reports);
}

std::unique_ptr<corvane::analysis::db_generation_result_t> make_db_generation_result(
    const corvane::analysis::capture_directory_t& directory,
    analysis_db::db_metadata_t metadata,
    std::set<std::string> image_paths,
    std::vector<elfdwarf::processed_image_t> processed_images,
    std::set<std::string> jitdump_files,
    bool regenerate_reports)
{
    // Only the directory goes to the constructor. The by-value arguments are moved in, which
    // spares copies of the image and path sets.
    auto result = std::make_unique<corvane::analysis::db_generation_result_t>(directory);
    result->metadata = std::move(metadata);
    result->image_paths = std::move(image_paths);
    result->processed_images = std::move(processed_images);
    result->jitdump_files = std::move(jitdump_files);
    result->regenerate_reports = regenerate_reports;
    return result;
}

}
