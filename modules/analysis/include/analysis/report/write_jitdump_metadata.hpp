#pragma once

#include "analysis/images/jitted_symbol_record.hpp"
#include "image_metadata/image_metadata_header.hpp"

#include <boost/filesystem/path.hpp>

#include <span>

namespace corvane::analysis::report {

/// Writes the image metadata of a report's jitted code into metadata_dir (created with its
/// parents): functions.bin with one function per record (records in ascending symbol uid, so
/// that reading it back numbers them as the report's frames do), sources.xml with the source
/// files of their line information, rooted at source_dir (the capture's jitdumps folder, which
/// need not exist), and an inlines.xml without entries. Throws on failure.
void write_jitdump_metadata(const boost::filesystem::path& metadata_dir,
                            const boost::filesystem::path& source_dir,
                            std::span<const images::jitted_symbol_record_t> records,
                            const images::image_metadata_header_t& header);

}
