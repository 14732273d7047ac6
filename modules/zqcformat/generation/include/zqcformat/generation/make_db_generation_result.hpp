#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/db/state_metadata.hpp"
#include "analysis/db_generation_result.hpp"
#include "captures/capture_directory.hpp"
#include "elfdwarf/processed_image.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::zqcformat::analysis::detail {

/// Builds the generation result the same way for a reused and a freshly generated database: the
/// metadata files of the database folder are read back from disk (the readers' errors pass).
std::unique_ptr<corvane::analysis::db_generation_result_t> make_db_generation_result(
    const corvane::analysis::capture_directory_t& directory,
    corvane::analysis::db::state_metadata_t state,
    std::set<std::string> image_paths,
    std::vector<elfdwarf::processed_image_t> processed_images,
    std::set<std::string> jitdump_files,
    bool regenerate_reports);

/// The same from a metadata set already read (by the reuse check, or once after generation).
std::unique_ptr<corvane::analysis::db_generation_result_t> make_db_generation_result(
    const corvane::analysis::capture_directory_t& directory,
    corvane::analysis::db::db_metadata_t metadata,
    std::set<std::string> image_paths,
    std::vector<elfdwarf::processed_image_t> processed_images,
    std::set<std::string> jitdump_files,
    bool regenerate_reports);

}
