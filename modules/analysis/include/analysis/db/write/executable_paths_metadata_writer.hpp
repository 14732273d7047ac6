#pragma once

#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/write/executable_path_pool.hpp"

#include <boost/filesystem/path.hpp>

#include <unordered_set>

namespace corvane::analysis::db::write {

/// Writes executable_paths.xml: every path of the pool with its id, those whose id the database
/// references marked. Throws codec_exception_t when the file cannot be saved.
void write_executable_paths_metadata(const executable_path_pool_t& pool,
                                     const std::unordered_set<executable_path_id_t>& referenced,
                                     const boost::filesystem::path& db_folder);

}
