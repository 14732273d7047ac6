#pragma once

#include "analysis/db/db_root_type_key.hpp"

#include "db/write/db_lock_strategy.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_writer.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>

namespace corvane::analysis::db::write {

/// The write root of a capture database: written by the generation task alone, so without locks.
using capture_db_root_t =
    corvane::db::write::db_root_base_t<db_root_type_key_t, corvane::db::write::single_threaded_writer_strategy_t>;

/// One stream of a capture database, with its own 1 MiB record buffer.
using capture_db_stream_t = corvane::db::write::db_stream_writer_t<corvane::db::write::single_threaded_writer_strategy_t>;

/// The write root over `data.db` and `index.db` of an existing, empty database folder; both files
/// are created or truncated. A file that cannot be opened is codec error 0 naming it.
std::unique_ptr<capture_db_root_t> create_capture_db_root(const boost::filesystem::path& db_folder);

/// The stream of one machine (keyed by its uid, 0 the primary machine) directly under a first-level
/// directory, as the fixed streams of annotations, backtrace samples, idle, scheduler and SPE
/// records are laid out.
capture_db_stream_t create_machine_stream(capture_db_root_t& root, db_root_type_key_t key, std::uint64_t machine = 0);

}
