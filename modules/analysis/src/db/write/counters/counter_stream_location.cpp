/*
 * Opens the stream that takes one counter's records for one machine, nested below a directory for
 * the type key and one for the counter key.
 */
#include "analysis/db/write/counters/counter_stream_location.hpp"

#include "db/write/db_stream_base.hpp"

namespace corvane::analysis::db::write {

capture_db_stream_t create_counter_key_stream(capture_db_root_t& root,
                                              db_root_type_key_t key,
                                              std::uint32_t counter_key,
                                              std::uint64_t machine)
{
    // The inner call supplies the parent of the counter key's directory.
    const std::uint64_t directory = root.get_or_create_directory(root.get_or_create_directory(key), counter_key);
    const corvane::db::write::db_stream_base_t<capture_db_root_t> handle(root, directory);
    return handle.create_stream(machine);
}

}
