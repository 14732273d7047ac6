#pragma once

#include "analysis/db/db_root_type_key.hpp"

#include "db/write/db_lock_strategy.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

namespace corvane::analysis::report {

/// The write root of a report database: samples directory (key 0 backtrace, 1 SPE) under the
/// root, then machine directories, then thread streams.
using report_db_write_root_t =
    corvane::db::write::db_root_base_t<analysis::db::db_root_type_key_t, corvane::db::write::multi_threaded_writer_strategy_t>;

/// A directory of a report database being written; the samples directory owns the metadata
/// tokens, written into the calling thread's chunk stream.
using report_db_directory_t = corvane::db::write::db_stream_base_t<report_db_write_root_t>;

}
