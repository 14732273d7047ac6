#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::analysis::images {

/// Where one image's metadata lies and which image it is.
struct image_metadata_location_t {
    boost::filesystem::path metadata_dir; ///< the folder holding functions.bin
    std::string image_name;               ///< the image's file name (for an archive member, the archive's)
    std::string entry_name;               ///< the archive member's name, empty for a plain image
};

}
