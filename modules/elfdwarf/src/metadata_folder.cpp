/*
 * Builds the path of an image's metadata folder below the capture's db folder, and creates such a
 * folder step by step. Names are checked as text before they become path parts, so that the joined
 * path cannot climb out through "..". The creating function does not repeat these checks and
 * expects a path of the kind the building one returns.
 */
#include "elfdwarf/metadata_folder.hpp"

#include "core/assertion_failure.hpp"
#include "core/filesystem/real_folder.hpp"


namespace corvane::elfdwarf {

bool is_plain_relative_path(std::string_view name)
{
    if (name.empty() || name.front() == '/') {
        return false;
    }
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        return false;
    }
    // A drive prefix ("C:") would make the path absolute elsewhere.
    if (name.size() >= 2 && name[1] == ':') {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view component = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        // Empty components reject "a//b" and a trailing slash as in "a/"; "a/../b" fails on its
        // second component.
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

boost::filesystem::path metadata_folder(const analysis::capture_directory_t& directory, const std::string& name,
                                        const std::string& entry)
{
    CORVANE_CHECK(!directory.root.empty());
    // The name must be a single component, while entry may hold several, such as "lib/x.so".
    const bool plain_name = is_plain_relative_path(name) && name.find('/') == std::string::npos;
    CORVANE_CHECK(plain_name);
    const bool plain_entry = entry.empty() || is_plain_relative_path(entry);
    CORVANE_CHECK(plain_entry);
    boost::filesystem::path folder = directory.db / "image-metadata" / name;
    if (!entry.empty()) {
        folder /= entry;
    }
    return folder;
}

std::vector<boost::filesystem::path> make_metadata_folder(const analysis::capture_directory_t& directory,
                                                          const boost::filesystem::path& folder)
{
    std::vector<boost::filesystem::path> replaced;
    if (filesystem::make_real_folder(directory.db)) {
        replaced.push_back(directory.db);
    }
    boost::filesystem::path walked = directory.db;
    // The relative path is worked out from the text alone, so folder must lie below directory.db.
    // Parents come before children, both in making the folders and in the returned list.
    for (const boost::filesystem::path& component : folder.lexically_relative(directory.db)) {
        walked /= component;
        if (filesystem::make_real_folder(walked)) {
            replaced.push_back(walked);
        }
    }
    return replaced;
}

}
