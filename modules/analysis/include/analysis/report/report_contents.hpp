#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/report_db_root.hpp"

#include <cstdint>
#include <memory>
#include <set>

namespace corvane::analysis::images {
class image_map_t;
}

namespace corvane::analysis::report {

/// The samples directory of a report database and the keys (machine uids) of its children.
struct samples_directory_t {
    const report_db_root_t* root = nullptr;
    std::set<std::uint64_t> machine_keys;
    std::uint64_t id = 0;
};

/// What every non-empty report owns.
struct report_contents_t {
    /// The capture's metadata inside the generation result; not owned.
    const db::db_metadata_t* metadata_model = nullptr;
    /// Keeps data.db mapped for the life of the report.
    std::unique_ptr<report_db_root_t> report_root;
    samples_directory_t samples_directory;
    /// The image map the report's symbols point into.
    std::shared_ptr<const images::image_map_t> image_map;
    raw_profile_metadata_t profile_metadata;
};

}
