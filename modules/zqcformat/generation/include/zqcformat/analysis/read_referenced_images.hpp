#pragma once

#include "captures/capture_directory.hpp"

#include <set>
#include <string>

namespace corvane::zqcformat::analysis::detail {

/// Reads the metadata set of the database folder as a check that it is complete and returns the
/// executable paths the database marks as referenced; empty when the folder holds no valid
/// state.xml. Throws what the metadata readers throw.
std::set<std::string> read_referenced_images(const corvane::analysis::capture_directory_t& directory);

}
