#pragma once

#include "elfdwarf/file.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::elfdwarf {

/// One opened file together with the bytes that describe it. Copies share the mapping.
struct image_file_ref_t {
    /// Opens a plain file (file_t::open): the whole mapping, no archive member.
    static image_file_ref_t make(boost::filesystem::path path);

    file_mapping_t mapping;
    /// The file's bytes inside the mapping.
    std::span<const std::byte> data;
    /// The file's path; for an archive member, the archive's path.
    std::string path;
    /// The member's name inside the archive; empty for a plain file.
    std::string entry;
    /// Where the member's bytes begin inside the archive; 0 for a plain file.
    std::uint64_t offset = 0;
};

/// Opened files kept mapped for as long as something points into their bytes.
using image_list_t = std::vector<image_file_ref_t>;

}
