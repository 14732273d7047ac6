#pragma once

#include "analysis/db/db_root_type_key.hpp"

#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "db/read/db_root_base.hpp"

#include <memory>

namespace corvane::analysis::report {

/// A report database opened for reading: samples directory (key 0 backtrace, 1 SPE) under the
/// root, then machine directories, then thread streams.
using report_db_root_t = corvane::db::read::db_root_base_t<analysis::db::db_root_type_key_t>;

/// Builds the read root over the mapped data.db and the decoded index.db, both moved in.
std::unique_ptr<report_db_root_t> make_report_db_root(std::shared_ptr<const corvane::db::read::db_page_mmap_file_t> data,
                                                      corvane::db::read::db_metadata_file_t metadata);

}
