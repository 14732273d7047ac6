/*
 * Maps a whole file through Boost.Iostreams, asks for read-ahead and returns the bytes with the
 * shared pointer that keeps them mapped.
 */
#include "read_only_mapping.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/iostreams/device/mapped_file.hpp>

#include <sys/mman.h>

#include <exception>
#include <ios>
#include <string>

namespace corvane::db::read {

read_only_mapping_t map_read_only(const boost::filesystem::path& path, source_location_t requester)
{
    auto file = std::make_shared<boost::iostreams::mapped_file_source>();
    try {
        // Resolved inside the try block so that a path error is reported in the same form as a
        // mapping error.
        file->open(boost::filesystem::weakly_canonical(path).string());
    }
    catch (const std::exception& e) {
        throw std::ios_base::failure("Failed to mmap file " + path.string() + " due to " + e.what() + " @ " +
                                     std::string(requester.file) + ":" + std::to_string(requester.line));
    }
    // Read before `file` is moved from; moving the pointer leaves the mapping where it is.
    const auto* data = reinterpret_cast<const std::byte*>(file->data());
    const std::size_t size = file->size();
    // Advice only: a refusal changes nothing but read-ahead.
    (void)::madvise(const_cast<std::byte*>(data), size, MADV_WILLNEED);
    return {std::move(file), {data, size}};
}

}
