#include "zqcformat/generation/make_db_generation_result.hpp"

#include "analysis/db/read/applications_metadata_reader.hpp"
#include "analysis/db/read/counters_metadata_reader.hpp"
#include "analysis/db/read/executable_paths_metadata_reader.hpp"
#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "analysis/db/read/virtual_machines_metadata_reader.hpp"

#include <utility>

namespace corvane::zqcformat::analysis::detail {

namespace analysis_db = corvane::analysis::db;

std::unique_ptr<corvane::analysis::db_generation_result_t> make_db_generation_result(
    const corvane::analysis::capture_directory_t& directory,
    analysis_db::state_metadata_t state,
    std::set<std::string> image_paths,
    std::vector<elfdwarf::processed_image_t> processed_images,
    std::set<std::string> jitdump_files,
    bool regenerate_reports)
{
    auto result = std::make_unique<corvane::analysis::db_generation_result_t>(directory);
    result->metadata.db = directory.db;
    result->metadata.state = std::move(state);
    result->metadata.counters = analysis_db::read::read_counters_metadata(directory.db);
    result->metadata.executable_paths = analysis_db::read::read_executable_path_metadata(directory.db);
    result->metadata.kernel_symbols = analysis_db::read::read_kernel_symbols_metadata(directory.db);
    result->metadata.virtual_machines = analysis_db::read::read_virtual_machines_metadata(directory.db);
    result->metadata.process_model = analysis_db::read::read_applications_metadata(directory.db);
    result->image_paths = std::move(image_paths);
    result->processed_images = std::move(processed_images);
    result->jitdump_files = std::move(jitdump_files);
    result->regenerate_reports = regenerate_reports;
    return result;
}

}
