#pragma once

#include "analysis/db/executable_path_map.hpp"
#include "analysis/profile/spe_sample.hpp"

#include <cstddef>
#include <span>

namespace corvane::analysis::profile {

/// Decodes one SPE record of the capture database into `out`, whose vectors are reused. The
/// counters come out ascending by index; an index met twice fails with "inserted". The path id
/// becomes an entry of `paths` (all bits set: none; an id the table does not hold is codec error
/// 11). A record that ends early, or whose counter count needs more bytes than remain, fails with
/// "failed to unpack value; chunk too short" before anything is sized by the count.
void decode_spe_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths, spe_sample_t& out);

/// The same into a new sample.
spe_sample_t decode_spe_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths);

}
