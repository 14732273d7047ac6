/*
 * Tells whether a report folder can be read, and opens it. is_report_db_openable wants bytes in
 * data.db and is_report_db_empty wants none, so the same state of a folder cannot satisfy both.
 * open_report_db repeats none of these tests.
 */
#include "open_report_db.hpp"

#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"

#include "core/filesystem/real_folder.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <exception>

namespace corvane::analysis::report {
namespace {

namespace fs = boost::filesystem;

// A folder standing where a file belongs makes the database one to rebuild, not an error.
bool is_non_empty_file(const fs::path& path)
{
    // The type is tested first because is_empty throws for a missing path and, for a folder, tells
    // whether it has entries.
    return fs::is_regular_file(path) && !fs::is_empty(path);
}

}

bool is_report_db_openable(const fs::path& folder)
{
    return fs::is_directory(folder) && is_non_empty_file(folder / "index.db") && is_non_empty_file(folder / "data.db")
           && corvane::db::read::is_valid_db_metadata_file(folder / "index.db");
}

bool is_report_db_empty(const fs::path& folder)
{
    const fs::path index = folder / "index.db";
    const fs::path data = folder / "data.db";
    // symlink_status does not follow links, so a link to a regular file is turned down here,
    // unlike in is_report_db_openable.
    if (!filesystem::is_real_folder(folder) || !fs::is_regular_file(fs::symlink_status(index))
        || !fs::is_regular_file(fs::symlink_status(data)) || !fs::is_empty(data)) {
        return false;
    }
    if (fs::is_empty(index)) {
        return true;
    }
    // An index that refers to records in data.db says that data.db lost them.
    try {
        const corvane::db::read::db_metadata_file_t metadata =
            corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(index));
        const auto holds_entries = [](const auto& by_stream) {
            // A stream that is listed with an empty collection refers to no record and does not
            // count.
            return std::any_of(by_stream.begin(), by_stream.end(), [](const auto& entry) { return !entry.second.empty(); });
        };
        return !holds_entries(metadata.l0_index) && !holds_entries(metadata.references);
    }
    catch (const std::exception&) {
        // An index that cannot be opened or decoded does not prove the database empty.
        return false;
    }
}

std::unique_ptr<report_db_root_t> open_report_db(const fs::path& folder)
{
    // The handle on data.db is passed on to the root, while the one on index.db is a temporary
    // that ends with the decoding.
    auto data = corvane::db::read::db_page_mmap_file_t::open(folder / "data.db");
    auto metadata = corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(folder / "index.db"));
    return make_report_db_root(std::move(data), std::move(metadata));
}

}
