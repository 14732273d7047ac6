/*
 * Makes sure an output directory exists, creating only its last level, so a missing parent ends in
 * a filesystem_error.
 */
#include "utils/output_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::trelvis {

void ensure_output_directory(const boost::filesystem::path& directory)
{
    if (!boost::filesystem::is_directory(directory)) {
        create_output_directory_level(directory);
    }
}

void create_output_directory_level(const boost::filesystem::path& directory)
{
    boost::system::error_code error;
    if (boost::filesystem::create_directory(directory, error)) {
        return;
    }
    boost::system::error_code ignored;
    // Creation also returns false when another process made the directory after the caller's
    // check, and that counts as success.
    if (boost::filesystem::is_directory(directory, ignored)) {
        return;
    }
    if (!error) {
        error = boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
    }
    throw boost::filesystem::filesystem_error("boost::filesystem::create_directory", directory, error);
}

}
