/*
 * Gathers pairs of counter value and clock time under one frequency, fixed by the first nonzero
 * one; a different one throws before its pair is stored.
 */
#include "zqcformat/pass_one/pelluxd_spe_sync_thread_tracker.hpp"

#include <stdexcept>

namespace corvane::zqcformat::state {

void pelluxd_spe_sync_thread_tracker_t::add_sync_records(std::uint64_t freq, std::uint64_t clock_monotonic_raw,
                                                         std::uint64_t vcount)
{
    if (freq == 0) {
        return;
    }
    if (freq_ == 0) {
        freq_ = freq;
    }
    else if (freq != freq_) {
        throw std::invalid_argument("mismatched freq value in pelluxd_spe_sync_thread_tracker_t");
    }
    // A repeated vcount replaces the earlier time.
    sync_points_[vcount] = clock_monotonic_raw;
}

}
