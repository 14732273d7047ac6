#pragma once

#include "analysis/db/state_metadata.hpp"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>

namespace corvane::analysis::db::read {

/// Reads state.xml of a database folder. Empty when the file is missing, not a regular file,
/// does not parse, has no "state" element or another version: the folder holds no usable
/// database. Never throws for bad content.
std::optional<state_metadata_t> read_state_metadata(const boost::filesystem::path& db_folder);

/// What read_state_metadata finds, and why it finds no state: `fault` is empty when there is a
/// state or no state.xml at all, else it says what is wrong with the file ("could not be
/// parsed. XMLError=...", "is of version 1, not 20200921").
struct state_reading_t {
    std::optional<state_metadata_t> state;
    std::string fault;
};
state_reading_t inspect_state_metadata(const boost::filesystem::path& db_folder);

}
