/*
 * Gives an image its log name: the path, joined with entry when one is set.
 */
#include "elfdwarf/image.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::elfdwarf {

std::string image_name_for_log(const image_t& image)
{
    if (image.entry.empty()) {
        return image.path;
    }
    return (boost::filesystem::path(image.path) / image.entry).string();
}

}
