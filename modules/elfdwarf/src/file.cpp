#include "elfdwarf/file.hpp"

#include "elfdwarf/exception.hpp"

#include "core/source_location.hpp"

#include <boost/filesystem/operations.hpp>

#include <ios>

namespace corvane::elfdwarf {

file_mapping_t file_t::open(const boost::filesystem::path& path)
{
    boost::system::error_code ec;
    if (boost::filesystem::is_regular_file(path, ec) && boost::filesystem::file_size(path, ec) == 0 && !ec) {
        throw exception_t("Image path is not refers to an empty file", path.string());
    }
    try {
        const source_location_t here = CORVANE_HERE;
        return std::make_shared<const mapped_file_t>(path, here.file, here.line);
    }
    catch (const std::ios_base::failure& failure) {
        throw exception_t(failure.what(), path.string());
    }
}

}
