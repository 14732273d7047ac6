#pragma once

#include "image_metadata/inlined_subroutine_uid.hpp"
#include "image_metadata/symbol_names.hpp"

#include <boost/filesystem/path.hpp>

#include <unordered_map>

namespace corvane::analysis::images {

/// Inlined subroutines by uid, with their names and demangled names.
using inline_table_t = std::unordered_map<inlined_subroutine_uid_t, symbol_names_t>;

/// Writes metadata_dir/inlines.xml; an unmangled name is written only when it is not empty and
/// differs from the name. Throws codec_exception_t (invalid db metadata file) when the file cannot
/// be written in full.
void write_inlines_xml(const inline_table_t& inlines, const boost::filesystem::path& metadata_dir);

/// Reads metadata_dir/inlines.xml. Throws codec_exception_t (invalid db metadata file) for a
/// missing or malformed file or a version other than 1, assertion_failure_t "inserted" for a
/// repeated uid.
inline_table_t read_inlines_xml(const boost::filesystem::path& metadata_dir);

}
