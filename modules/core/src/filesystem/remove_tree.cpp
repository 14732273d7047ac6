/*
 * Deletes files and folders without following symbolic links, and goes on past entries that fail.
 * The recursive work is in remove_contents, which names each entry relative to its open parent, so
 * a full path is not resolved anew at each step. remove_tree and remove_files_in report only the
 * first error, while remove_contents_at lists the failures with their paths. A stat or an unlink
 * that finds the entry already gone is not an error.
 */
#include "core/filesystem/remove_tree.hpp"

#include "core/filesystem/folder_entry_names.hpp"
#include "core/filesystem/owned_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace corvane::filesystem {
namespace {

// Later errors are dropped and a zero error changes nothing, so callers can report each failure
// without checking what came before.
void keep_first(std::error_code& first, int error) noexcept
{
    if (!first && error != 0) {
        first = std::error_code(error, std::generic_category());
    }
}

/// Opens name inside the directory parent_fd as a directory, refusing a symbolic link.
int open_directory_at(int parent_fd, const char* name) noexcept
{
    // O_NOFOLLOW covers the time since the caller's stat: a folder swapped for a link meanwhile
    // fails to open instead of leading the removal elsewhere.
    return ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/// What a removal met: its first error, and where asked every entry left with its error.
struct removal_errors_t {
    std::error_code first;
    // Not owned; null when only the first error is wanted.
    std::vector<removal_failure_t>* listed = nullptr;

    void add(const boost::filesystem::path* shown, const std::string& name, int error)
    {
        keep_first(first, error);
        if (listed != nullptr && shown != nullptr) {
            listed->push_back({*shown / name, std::error_code(error, std::generic_category())});
        }
    }
};

/// Empties the directory open as directory_fd (shown as shown in what is listed, when given);
/// the names are read first so that removing entries cannot disturb the listing.
void remove_contents(int directory_fd, const boost::filesystem::path* shown, removal_errors_t& errors)
{
    std::error_code listing;
    const std::vector<std::string> names = folder_entry_names(directory_fd, listing);
    // A listing error is recorded with an empty entry name, as it concerns the folder itself; the
    // names that were returned are still removed.
    if (listing) {
        errors.add(shown, "", listing.value());
    }
    for (const auto& name : names) {
        struct stat status {};
        // Without AT_SYMLINK_NOFOLLOW a link to a folder would look like a folder; this way it
        // reaches the plain unlinkat below and its target is untouched.
        if (::fstatat(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                errors.add(shown, name, errno);
            }
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            const owned_descriptor_t child {open_directory_at(directory_fd, name.c_str())};
            if (child.fd < 0) {
                errors.add(shown, name, errno);
                continue;
            }
            // Paths are built only for the listing; the removal itself works on descriptors and
            // names.
            std::optional<boost::filesystem::path> child_shown;
            if (shown != nullptr) {
                child_shown = *shown / name;
            }
            // The child shares the list but starts with no first error, so that the check after
            // its removal can tell whether something inside this very folder failed.
            removal_errors_t child_errors {{}, errors.listed};
            remove_contents(child.fd, child_shown ? &*child_shown : nullptr, child_errors);
            if (child_errors.first) {
                keep_first(errors.first, child_errors.first.value());
            }
            // Example: when a/b cannot be deleted, b is recorded, and the ENOTEMPTY that a then
            // gives is not recorded as well. If nothing inside a failed but an entry was added
            // after the listing, ENOTEMPTY is the only sign of it and is recorded.
            if (::unlinkat(directory_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                const int error = errno;
                // A folder kept only by what stays in it has been named through that.
                if (!((error == ENOTEMPTY || error == EEXIST) && child_errors.first)) {
                    errors.add(shown, name, error);
                }
            }
        }
        else if (::unlinkat(directory_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            errors.add(shown, name, errno);
        }
    }
}

/// The path without trailing slashes: "link/" would make the system resolve the link.
std::string entry_name(const boost::filesystem::path& path)
{
    std::string name = path.string();
    // The size test keeps the root folder: "a//" becomes "a", but "//" becomes "/" and not an
    // empty path.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    return name;
}

}

// A root that does not exist gives an empty error code, so the call can be repeated.
std::error_code remove_tree(const boost::filesystem::path& root) noexcept
{
    std::error_code first;
    try {
        const std::string name = entry_name(root);
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                keep_first(first, errno);
            }
            return first;
        }
        // A root that is a link or a file is just unlinked; what a link points to stays.
        if (!S_ISDIR(status.st_mode)) {
            if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
                keep_first(first, errno);
            }
            return first;
        }
        const int root_fd = open_directory_at(AT_FDCWD, name.c_str());
        if (root_fd < 0) {
            keep_first(first, errno);
            return first;
        }
        removal_errors_t errors;
        // With no shown path and no list, only the first error is collected.
        remove_contents(root_fd, nullptr, errors);
        first = errors.first;
        ::close(root_fd);
        // If something inside could not be removed, rmdir fails too, but keep_first holds on to
        // the earlier error, which names the cause.
        if (::rmdir(name.c_str()) != 0 && errno != ENOENT) {
            keep_first(first, errno);
        }
    }
    catch (const std::bad_alloc&) {
        keep_first(first, ENOMEM);
    }
    return first;
}

// Removes the entries directly in folder that are not folders themselves; subfolders stay with all
// they hold. A missing folder is a success, while a link in its place is refused with an error.
std::error_code remove_files_in(const boost::filesystem::path& folder) noexcept
{
    std::error_code first;
    try {
        const int folder_fd = open_directory_at(AT_FDCWD, entry_name(folder).c_str());
        if (folder_fd < 0) {
            if (errno != ENOENT) {
                keep_first(first, errno);
            }
            return first;
        }
        for (const auto& name : folder_entry_names(folder_fd, first)) {
            struct stat status {};
            if (::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    keep_first(first, errno);
                }
            }
            else if (!S_ISDIR(status.st_mode) && ::unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
                keep_first(first, errno);
            }
        }
        ::close(folder_fd);
    }
    catch (const std::bad_alloc&) {
        keep_first(first, ENOMEM);
    }
    return first;
}

// Empties the folder but leaves the folder itself. The descriptor stays the caller's to close, and
// shown_as only forms the paths in the result: it is never opened.
std::vector<removal_failure_t> remove_contents_at(int folder_fd, const boost::filesystem::path& shown_as)
{
    std::vector<removal_failure_t> failures;
    try {
        removal_errors_t errors {{}, &failures};
        remove_contents(folder_fd, &shown_as, errors);
    }
    catch (const std::bad_alloc&) {
        // What was listed before memory ran out is all it can tell.
    }
    return failures;
}

}
