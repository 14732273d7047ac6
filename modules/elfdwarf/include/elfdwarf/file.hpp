#pragma once

#include "core/mapped_file.hpp"

#include <boost/filesystem/path.hpp>

#include <memory>

namespace corvane::elfdwarf {

/// A shared read-only mapping of one whole file; the bytes live as long as any holder.
using file_mapping_t = std::shared_ptr<const mapped_file_t>;

/// An image file opened for analysis.
class file_t {
public:
    /// Maps the whole file read-only. Throws exception_t "Image path is not refers to an empty
    /// file" for an empty regular file, and exception_t with the mapping failure's text for a
    /// file that cannot be mapped (missing, not a regular file, unreadable); the path is the
    /// context of both.
    static file_mapping_t open(const boost::filesystem::path& path);
};

}
