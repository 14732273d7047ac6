/*
 * Searches a PATH-like list from left to right for the first regular file of that name which this
 * process may execute.
 */
#include "core/find_on_path.hpp"

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

namespace corvane::process {

std::optional<boost::filesystem::path> find_on_path(const std::string& name, std::string_view path_value)
{
    // The explicit length keeps the NUL in the searched set; as a plain C string it would end at
    // the slash.
    if (name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    while (true) {
        const std::size_t colon = path_value.find(':');
        const std::string_view entry = path_value.substr(0, colon);
        // Empty entries are skipped instead of meaning the current folder: ":/bin" searches only
        // /bin.
        if (!entry.empty() && entry.find('\0') == std::string_view::npos) {
            boost::filesystem::path candidate{std::string(entry)};
            candidate /= name;
            boost::system::error_code ec;
            if (boost::filesystem::is_regular_file(boost::filesystem::status(candidate, ec))
                && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        path_value.remove_prefix(colon + 1);
    }
}

}
