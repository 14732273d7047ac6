#include "core/filesystem/list_regular_files.hpp"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "core/log_record.hpp"

namespace corvane::filesystem {

regular_file_listing_t list_regular_files(const boost::filesystem::path& directory)
{
    regular_file_listing_t files;
    if (!boost::filesystem::is_directory(directory)) {
        return files;
    }
    for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
        // One entry that cannot be examined (a link loop, a name too long to resolve) costs only
        // that entry, never the rest of the folder.
        boost::system::error_code ec;
        const boost::filesystem::file_status status = entry.status(ec);
        const bool non_empty = !ec && boost::filesystem::is_regular_file(status)
                               && boost::filesystem::file_size(entry.path(), ec) > 0;
        if (ec) {
            // The path's stream form quotes it; shown at the default threshold, as a file dropped
            // without a word would be.
            CORVANE_LOG(error) << "WARNING: Skipping " << entry.path() << " as it cannot be examined: " << ec.message();
        }
        else if (non_empty) {
            files.emplace(entry.path().filename().string(), entry.path());
        }
    }
    return files;
}

regular_file_listing_t list_regular_files_or_warn(const boost::filesystem::path& directory)
{
    try {
        return list_regular_files(directory);
    }
    catch (const boost::filesystem::filesystem_error& e) {
        // The path's stream form quotes it.
        CORVANE_LOG(warning) << "Cannot list " << directory << ", taken as empty: " << e.code().message();
        return {};
    }
}

}
