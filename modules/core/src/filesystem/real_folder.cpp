/*
 * Checks for and creates folders, where a symbolic link to a folder does not count as one. Both
 * functions ask lstat about the entry itself, once entry_name has cut the trailing separator.
 * make_real_folder replaces whatever else holds the name and reports that it did, which
 * replaced_folder_warning can put into words.
 */
#include "core/filesystem/real_folder.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace corvane::filesystem {
namespace {

/// The entry itself: "link/" would make the system resolve the link.
std::string entry_name(const boost::filesystem::path& path)
{
    return boost::filesystem::path(path).remove_trailing_separator().string();
}

[[noreturn]] void fail(const boost::filesystem::path& path, int error)
{
    throw boost::filesystem::filesystem_error("Cannot make a folder", path,
                                              boost::system::error_code(error, boost::system::system_category()));
}

}

bool is_real_folder(const boost::filesystem::path& path) noexcept
{
    struct stat status {};
    return ::lstat(entry_name(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// True means this call unlinked something that was not a folder. Parent folders are not made, so a
// missing one ends in ENOENT.
bool make_real_folder(const boost::filesystem::path& path)
{
    const std::string name = entry_name(path);
    bool removed = false;
    // Another thread may replace the same entry at the same time: look again after each step.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat status {};
        if (::lstat(name.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                return removed;
            }
            // ENOENT or EISDIR means the entry vanished or became a folder since lstat, so the
            // next round decides.
            if (::unlink(name.c_str()) == 0) {
                removed = true;
            }
            else if (errno != ENOENT && errno != EISDIR) {
                fail(path, errno);
            }
            continue;
        }
        if (errno != ENOENT) {
            fail(path, errno);
        }
        // Even success does not return here: the next round's lstat confirms that a real folder is
        // in place.
        if (::mkdir(name.c_str(), 0777) != 0 && errno != EEXIST) {
            fail(path, errno);
        }
    }
    fail(path, EAGAIN);
}

std::string replaced_folder_warning(const boost::filesystem::path& path)
{
    std::ostringstream text;
    text << "Replaced " << path << " with a new folder as it was not a folder";
    return text.str();
}

}
