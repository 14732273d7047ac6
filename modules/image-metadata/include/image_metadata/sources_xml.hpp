#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvane::analysis::images {

/// Source path to its uid (1, 2, 3, ... in first-met order; 0 stands for the image itself).
using source_table_t = std::unordered_map<std::string, std::uint64_t>;

/// One source file as read back; modified is set only for uid 0, the image.
struct source_file_t {
    std::string path;
    std::int64_t modified = 0;

    friend bool operator==(const source_file_t&, const source_file_t&) = default;
};

/// Source files by uid, uid 0 being the image.
using source_files_t = std::unordered_map<std::uint64_t, source_file_t>;

/// Writes metadata_dir/sources.xml: the image's canonical path (with "/" and member_name
/// appended for an archive member) and modification time, and every source of the table.
/// Throws codec_exception_t (invalid db metadata file) when image_path does not exist or the file
/// cannot be written in full; a failure to read the modification time propagates.
void write_sources_xml(const source_table_t& sources,
                       const boost::filesystem::path& metadata_dir,
                       const boost::filesystem::path& image_path,
                       const std::string& member_name);

/// Writes metadata_dir/sources.xml with root_path and modified as the image's path and
/// modification time, for an image that need not exist as a file.
void write_sources_xml_with_root(const source_table_t& sources,
                                 const boost::filesystem::path& metadata_dir,
                                 const std::string& root_path,
                                 std::int64_t modified);

/// Reads metadata_dir/sources.xml. Throws codec_exception_t (invalid db metadata file) for a
/// missing or malformed file and assertion_failure_t "inserted" for a repeated uid.
source_files_t read_sources_xml(const boost::filesystem::path& metadata_dir);

}
