#pragma once

#include <cstdint>

namespace corvane::analysis::images {

/// Identifies one loaded image within a capture.
enum class image_instance_uid_t : std::uint64_t {
    unknown = 0,
    kernel = 1,
    jitdump = 2,        ///< the capture's jitted code
    first_free_uid = 3, ///< the first value given to an image-metadata folder
};

}
