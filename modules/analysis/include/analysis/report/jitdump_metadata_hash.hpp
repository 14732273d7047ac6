#pragma once

#include "analysis/db_generation_result.hpp"
#include "analysis/report/get_report_dir_path.hpp"

#include <cstdint>
#include <set>
#include <string>

namespace corvane::analysis::report {

/// XXH64 (the metadata seed) over the bytes of the files in set order; 0 for an empty set.
/// Empty paths, missing, non-regular and empty files are skipped, so a set whose files were all
/// skipped gives the hash of no bytes.
std::uint64_t hash_image_files(const std::set<std::string>& paths);

/// Whether the report's stored jitted-code metadata was written for these jitdump files: with
/// no functions.bin exactly when the set is empty, else when its image hash is theirs.
bool is_jitdump_metadata_current(const db_generation_result_t& result,
                                 const std::set<std::string>& jitdump_files,
                                 report_kind_t kind);

}
