/*
 * Describes a folder tree as a map from relative path to kind and content, so that two states can
 * be compared as plain values, and creates named pipes.
 */
#include "test_support/folder_snapshot.hpp"

#include "test_support/file_contents.hpp"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

namespace corvane::test {

std::map<std::string, std::string> folder_snapshot(const boost::filesystem::path& folder)
{
    namespace fs = boost::filesystem;
    std::map<std::string, std::string> entries;
    // The walk does not enter linked folders: only what lies below the folder itself counts.
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(folder).generic_string();
        // Looks at the link itself and not its target, so a dangling link is recorded like any
        // other.
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(path).string();
        }
        else if (fs::is_directory(status)) {
            entries[name] = "folder";
        }
        else if (fs::is_regular_file(status)) {
            entries[name] = "file " + contents_of(path);
        }
        else {
            // Pipes end up here without being opened; reading one that has no writer would block.
            entries[name] = "other";
        }
    }
    return entries;
}

bool make_fifo(const boost::filesystem::path& path)
{
    // The result is also false when the path already exists, and the umask may clear bits of the
    // mode.
    return ::mkfifo(path.c_str(), 0644) == 0;
}

}
