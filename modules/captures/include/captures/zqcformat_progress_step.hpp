#pragma once

#include <cstdint>

namespace corvane::zqcformat::capture {

/// The fine-grained progress steps of one capture database generation, in the order it enters
/// them. The five index_* steps are the indexing between the two passes.
enum class zqcformat_progress_step_t : std::uint32_t {
    start = 0,
    pass_one = 1,
    index_external_channels = 2,
    index_frames = 3,
    index_spe_tables = 4,
    index_external_order = 5,
    index_database_setup = 6,
    pass_two = 7,
    done = 8,
};

}
