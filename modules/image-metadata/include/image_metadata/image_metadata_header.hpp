#pragma once

#include <cstdint>
#include <string>

namespace corvane::analysis::images {

/// The architecture of an image as functions.bin records it.
enum class image_architecture_t : std::int32_t {
    unknown = 0,
    aarch32 = 1,
    aarch64 = 2,
    x86_64 = 3,
};

/// The header of functions.bin: which image (and debug file) the metadata was made from, and
/// with which settings.
struct image_metadata_header_t {
    image_architecture_t architecture = image_architecture_t::unknown;
    std::uint64_t image_hash = 0; ///< image_bytes_hash of the image, 0 without bytes
    std::uint64_t debug_hash = 0; ///< image_bytes_hash of the separate debug file, 0 without one
    std::string target_triple;
    std::string target_features;
    std::uint64_t member_offset = 0; ///< position of the image inside its archive, 0 for a plain file
    std::uint64_t image_size = 0;
    bool kernel = false; ///< samples are looked up by address, not by file offset
    bool read_debug_info = false;

    friend bool operator==(const image_metadata_header_t&, const image_metadata_header_t&) = default;
};

}
