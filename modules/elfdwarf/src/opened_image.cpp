/*
 * Maps the file, then builds a file_t over the mapped bytes at offset 0 and classifies it.
 */
#include "elfdwarf/opened_image.hpp"

namespace corvane::elfdwarf {

void open_image_file(opened_image_t& out, const boost::filesystem::path& path)
{
    out.mapping = file_t::open(path);
    const auto bytes = out.mapping->bytes();
    out.file = file_t(image_t {bytes, path.string(), "", 0});
    out.file.classify(bytes.data(), bytes.size());
}

}
