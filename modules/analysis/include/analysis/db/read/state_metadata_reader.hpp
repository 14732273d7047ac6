#pragma once

#include "analysis/db/state_metadata.hpp"

#include <boost/filesystem/path.hpp>

#include <optional>

namespace corvane::analysis::db::read {

/// Reads state.xml of a database folder. Empty when the file is missing, not a regular file,
/// does not parse, has no "state" element or another version: the folder holds no usable
/// database. Never throws for bad content.
std::optional<state_metadata_t> read_state_metadata(const boost::filesystem::path& db_folder);

}
