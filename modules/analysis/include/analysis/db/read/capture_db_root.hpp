#pragma once

#include "analysis/db/db_root_type_key.hpp"

#include "db/read/db_root_base.hpp"

namespace corvane::analysis::db::read {

/// The capture database opened for reading.
using capture_db_root_t = corvane::db::read::db_root_base_t<db_root_type_key_t>;

}
