#pragma once

#include "analysis/db/executable_path_map.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::analysis::db::read {

/// Reads executable_paths.xml of the database folder. Throws codec_exception_t (invalid db
/// metadata file): "Could not load executable paths metadata" for a missing, non-regular or
/// unparsable file, "invalid executable paths metadata" for a missing root or a version other
/// than 0, "invalid executable paths metadata path" for an entry without a valid id or path.
/// Two ids for one path keep the first; one id for two paths throws assertion_failure_t
/// ("pinserted").
executable_path_map_t read_executable_path_metadata(const boost::filesystem::path& db_folder);

}
