#pragma once

#include "analysis/db/db_metadata.hpp"
#include "captures/capture_directory.hpp"
#include "elfdwarf/processed_image.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace corvane::analysis {

namespace report {
class report_db_prefetch_t;
}

/// What generation or reuse of a capture database hands to the per-capture driver and, by const
/// reference, to the report tasks. Everything in it was read back from disk.
struct db_generation_result_t {
    explicit db_generation_result_t(const capture_directory_t& capture) : directory(capture) {}

    capture_directory_t directory;
    db::db_metadata_t metadata;
    /// The executable images the capture uses.
    std::set<std::string> image_paths;
    std::vector<elfdwarf::processed_image_t> processed_images;
    /// The capture's jitdump files.
    std::set<std::string> jitdump_files;
    /// Existing report databases must be rebuilt.
    bool regenerate_reports = false;
    /// A report database opened ahead, for the report task that would open it; may be null.
    std::shared_ptr<report::report_db_prefetch_t> report_db_prefetch;
};

}
