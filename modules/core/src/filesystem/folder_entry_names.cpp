/*
 * Lists the names in an open folder, without "." and "..", in the order the system gives them.
 * Failures go into the error argument, and the names read up to then are still returned, so a
 * caller has to look at both.
 */
#include "core/filesystem/folder_entry_names.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::filesystem {
namespace {

void keep_first(std::error_code& first, int error) noexcept
{
    // An error the caller already had in the argument is kept too.
    if (!first && error != 0) {
        first = std::error_code(error, std::generic_category());
    }
}

}

std::vector<std::string> folder_entry_names(int folder_fd, std::error_code& error)
{
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given; the caller keeps its own for *at calls.
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) {
        keep_first(error, errno);
        return names;
    }
    DIR* const listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        keep_first(error, errno);
        ::close(listing_fd);
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only a cleared errno tells the two
        // apart.
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) {
            keep_first(error, errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return names;
}

}
