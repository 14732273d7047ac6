#pragma once

#include <cstdint>
#include <iosfwd>

namespace corvane::analysis::images {

/// Identifies one loaded image within a capture.
enum class image_instance_uid_t : std::uint64_t {
    unknown = 0,
    kernel = 1,
    jitdump = 2,        ///< the capture's jitted code
    first_free_uid = 3, ///< the first value given to an image-metadata folder
};

/// Writes "unknown", "kernel" or "jitdump" for the fixed uids, the number for the others.
std::ostream& print_image_instance_uid(std::ostream& os, image_instance_uid_t uid);

}
