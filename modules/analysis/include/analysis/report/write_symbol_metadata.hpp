#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/images/image_map.hpp"
#include "analysis/profile/backtrace_column_assignments.hpp"
#include "analysis/profile/global_symbol_uid_allocator.hpp"
#include "analysis/report/report_db_write_root.hpp"

#include <cstdint>

namespace corvane::analysis::report {

/// The metadata tokens of a backtrace report, once all samples were mapped: the kernel
/// symbols, the global symbols, then the columns (write_backtrace_metadata).
void write_symbol_metadata(report_db_directory_t& samples_directory,
                           const db::db_metadata_t& model,
                           const profile::global_symbol_uid_allocator_t& uids,
                           const images::image_map_t& image_map,
                           std::uint64_t jitted_code_hash,
                           const profile::backtrace_column_assignments_t& columns);

/// The kernel symbol tokens of an SPE report; its task then writes the global symbols.
void write_spe_symbol_metadata(report_db_directory_t& samples_directory,
                               const db::db_metadata_t& model,
                               const profile::global_symbol_uid_allocator_t& uids);

/// One token per image symbol uid: symbols of no image, of the jitted code (named
/// "<jitted-code>" with the report's jitted-code hash) and of an image of the map, which must
/// hold the symbol and inlined subroutine the uid was given for.
void write_global_symbol_metadata(report_db_directory_t& samples_directory,
                                  const profile::global_symbol_uid_allocator_t& uids,
                                  const images::image_map_t& image_map,
                                  std::uint64_t jitted_code_hash);

}
