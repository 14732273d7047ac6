#pragma once

#include "analysis/db/db_root_type_key.hpp"
#include "analysis/db/kernel_symbol.hpp"
#include "analysis/db/write/executable_path_pool.hpp"
#include "analysis/db/write/executable_paths_metadata_writer.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"
#include "analysis/db/write/state_metadata_writer.hpp"
#include "db/write/db_lock_strategy.hpp"
#include "db/write/db_root_base.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/nowide/fstream.hpp>

#include <string>
#include <unordered_set>
#include <vector>

namespace corvane::test {

/// Header only: a test that includes it links the analysis and db libraries itself.
/// A capture database without streams (its root holds the empty timeline directory) in the
/// capture's `db` folder, with the metadata files that reuse reads: the images as referenced
/// executable paths, the kernel symbols and the state file.
inline void write_capture_database(const boost::filesystem::path& capture_root,
                                   const std::vector<std::string>& images = {},
                                   const std::vector<analysis::db::kernel_symbol_t>& kernel_symbols = {})
{
    const auto db = capture_root / "db";
    boost::filesystem::create_directories(db);
    {
        using root_t = corvane::db::write::db_root_base_t<analysis::db::db_root_type_key_t,
                                                           corvane::db::write::single_threaded_writer_strategy_t>;
        const auto open = [](const boost::filesystem::path& p) {
            return boost::nowide::ofstream(p.string(), std::ios::binary | std::ios::trunc | std::ios::out);
        };
        root_t database(open(db / "data.db"), open(db / "index.db"));
        // Pass two always makes the timeline directory, so a database it wrote has a root directory.
        database.get_or_create_directory(analysis::db::db_root_type_key_t::timeline);
        database.close();
    }
    analysis::db::write::executable_path_pool_t pool;
    std::unordered_set<executable_path_id_t> referenced;
    for (const std::string& image : images) {
        referenced.insert(pool.intern(image));
    }
    analysis::db::write::write_executable_paths_metadata(pool, referenced, db);
    analysis::db::write::write_kernel_symbols_metadata(kernel_symbols, db);
    analysis::db::write::write_state_metadata(db, "board", 1000, false);
}

}
