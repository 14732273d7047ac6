#pragma once

#include "analysis/db/write/capture_db_root.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// The stream of one machine under a directory per counter key of a first-level directory, as
/// counter values and activities are laid out.
capture_db_stream_t create_counter_key_stream(capture_db_root_t& root,
                                              db_root_type_key_t key,
                                              std::uint32_t counter_key,
                                              std::uint64_t machine = 0);

}
