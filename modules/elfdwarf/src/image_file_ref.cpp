/*
 * Opens a file and fills a reference with its mapping, the mapped bytes and the path.
 */
#include "elfdwarf/image_file_ref.hpp"

#include <utility>

namespace corvane::elfdwarf {

image_file_ref_t image_file_ref_t::make(boost::filesystem::path path)
{
    image_file_ref_t ref;
    ref.mapping = file_t::open(path);
    ref.data = ref.mapping->bytes();
    ref.path = std::move(path).string();
    return ref;
}

}
