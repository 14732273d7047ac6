#include "open_report_db.hpp"

#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"

#include <boost/filesystem/operations.hpp>

namespace corvane::analysis::report {
namespace {

namespace fs = boost::filesystem;

// A folder standing where a file belongs makes the database one to rebuild, not an error.
bool is_non_empty_file(const fs::path& path)
{
    return fs::is_regular_file(path) && !fs::is_empty(path);
}

}

bool is_report_db_openable(const fs::path& folder)
{
    return fs::is_directory(folder) && is_non_empty_file(folder / "index.db") && is_non_empty_file(folder / "data.db")
           && corvane::db::read::is_valid_db_metadata_file(folder / "index.db");
}

std::unique_ptr<report_db_root_t> open_report_db(const fs::path& folder)
{
    auto data = corvane::db::read::db_page_mmap_file_t::open(folder / "data.db");
    auto metadata = corvane::db::read::decode_db_metadata_file(*corvane::db::read::db_page_mmap_file_t::open(folder / "index.db"));
    return make_report_db_root(std::move(data), std::move(metadata));
}

}
