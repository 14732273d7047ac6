#pragma once

#include <string>

namespace corvane::elfdwarf {

/// One image that image processing handled successfully.
struct processed_image_t {
    /// The file name in the images folder (for an archive member: the archive's file name).
    std::string name;
    /// The archive member; empty for a plain image.
    std::string entry;
    std::string path;
    /// The debug file that was used; empty when none.
    std::string debug_path;
    /// The metadata was extracted in this run rather than reused.
    bool extracted = false;
};

}
