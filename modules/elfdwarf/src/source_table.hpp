#pragma once

#include "image_metadata/sources_xml.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::elfdwarf::detail {

/// Makes a path's separators uniform: when its first forward slash comes before its first
/// backslash (or there is no backslash) every backslash becomes a forward slash, else every
/// forward slash becomes a backslash; a path without forward slashes is left alone.
std::string uniform_separators(std::string path);

/// The path's uid in the table (1, 2, 3, ... in first-met order), after the separator rule; an
/// empty path and "<invalid>" give 0 and are not stored.
std::uint64_t intern_source_file(analysis::images::source_table_t& table, std::string_view path);

}
