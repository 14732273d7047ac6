#pragma once

#include "elfdwarf/file.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::elfdwarf {

/// A whole image file mapped and classified; the file points into the mapping, so the two live
/// and die together.
struct opened_image_t {
    file_mapping_t mapping;
    file_t file;
};

/// Maps the file at path and classifies it as ELF. Throws exception_t for an empty or unmappable
/// file (context: the path) and for bytes that are no ELF image (context: the image's name).
void open_image_file(opened_image_t& out, const boost::filesystem::path& path);

}
