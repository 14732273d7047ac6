/*
 * Maps a file read-only and turns a standard exception on the way into one ios_base::failure that
 * names the path, the cause and the source position of the requester.
 */
#include "core/mapped_file.hpp"

#include <boost/filesystem/operations.hpp>

#include <exception>
#include <ios>
#include <stdexcept>
#include <string>

namespace corvane {

void open_mapped_file(boost::iostreams::mapped_file_source& mapping,
                      const boost::filesystem::path& path,
                      std::string_view requester_file,
                      std::uint32_t requester_line)
{
    try {
        // weakly_canonical accepts a path whose last parts do not exist, so a missing file passes
        // the check below and fails in open.
        const boost::filesystem::path resolved = boost::filesystem::weakly_canonical(path);
        // Opening a FIFO would wait for a writer forever; only regular files can be mapped.
        const boost::filesystem::file_status status = boost::filesystem::status(resolved);
        if (boost::filesystem::exists(status) && !boost::filesystem::is_regular_file(status)) {
            // Caught below, so it gets the same message form as the other failures.
            throw std::runtime_error("not a regular file");
        }
        // max_length asks for everything from offset 0 to the end of the file.
        mapping.open(resolved.string(), boost::iostreams::mapped_file_source::max_length, 0);
    }
    catch (const std::exception& e) {
        // Gives, for example, "Failed to mmap file /x due to not a regular file @ a.cpp:12".
        std::string message = "Failed to mmap file ";
        message += path.string();
        message += " due to ";
        message += e.what();
        message += " @ ";
        message += requester_file;
        message += ":";
        message += std::to_string(requester_line);
        throw std::ios_base::failure(message);
    }
}

mapped_file_t::mapped_file_t(const boost::filesystem::path& path,
                             std::string_view requester_file,
                             std::uint32_t requester_line)
{
    open_mapped_file(mapping_, path, requester_file, requester_line);
}

}
