#pragma once

#include "analysis/db/executable_path_map.hpp"
#include "analysis/profile/backtrace_sample.hpp"

#include <cstddef>
#include <span>

namespace corvane::analysis::profile {

/// Decodes one backtrace record of the capture database. Path ids become entries of `paths`
/// (all bits set: none; an id the table does not hold is codec error 11). A record that ends
/// early, or whose counts need more bytes than remain, fails with "failed to unpack value; chunk
/// too short"; nothing is reserved from a count.
backtrace_sample_t decode_backtrace_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths);

/// The same into `out`, whose vectors are reused.
void decode_backtrace_sample(std::span<const std::byte> record,
                             const db::executable_path_map_t& paths,
                             backtrace_sample_t& out);

}
