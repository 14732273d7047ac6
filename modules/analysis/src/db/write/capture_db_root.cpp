/*
 * Creates the files data.db and index.db of a capture database, hands both to a new
 * capture_db_root_t, and creates per-machine streams in a directory of that root selected by key.
 */
#include "analysis/db/write/capture_db_root.hpp"

#include "db/write/db_stream_base.hpp"

#include "core/codec_error.hpp"

#include <boost/nowide/fstream.hpp>

#include <ios>

namespace corvane::analysis::db::write {
namespace {

boost::nowide::ofstream open_database_file(const boost::filesystem::path& path)
{
    // Truncation discards the content of an existing file, and binary mode keeps line-end
    // translation away from the bytes.
    boost::nowide::ofstream file(path.string(), std::ios::binary | std::ios::trunc | std::ios::out);
    if (!file.is_open()) {
        throw codec_exception_t(codec_error_t::could_not_write_metadata, path.filename().string() + " could not be created");
    }
    return file;
}

}

std::unique_ptr<capture_db_root_t> create_capture_db_root(const boost::filesystem::path& db_folder)
{
    // data.db first: the root takes the files in that order.
    auto data = open_database_file(db_folder / "data.db");
    // If this throws, data is closed on unwinding but data.db stays on disk.
    auto index = open_database_file(db_folder / "index.db");
    return std::make_unique<capture_db_root_t>(std::move(data), std::move(index));
}

capture_db_stream_t create_machine_stream(capture_db_root_t& root, db_root_type_key_t key, std::uint64_t machine)
{
    const corvane::db::write::db_stream_base_t<capture_db_root_t> directory(root, root.get_or_create_directory(key));
    return directory.create_stream(machine);
}

}
