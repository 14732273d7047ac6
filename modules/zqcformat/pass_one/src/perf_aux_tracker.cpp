#include "zqcformat/pass_one/perf_aux_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <limits>

namespace corvane::zqcformat::state {

void perf_aux_tracker_t::add_aux_record(std::uint64_t vm_key, std::uint32_t cpu, const timestamp_tuple_t& timestamp,
                                        std::uint64_t aux_offset, std::uint64_t aux_size, std::uint64_t flags)
{
    // A range that ends beyond the 64-bit position space was not written by a kernel.
    if (aux_size > std::numeric_limits<std::uint64_t>::max() - aux_offset) {
        throw codec_exception_t(codec_error_t::invalid_spe_byte_sequence, "perf_record.aux.aux_size");
    }
    const std::uint64_t aux_pos = aux_offset + aux_size;
    auto& positions = positions_[vm_key][cpu];
    if (positions.empty()) {
        positions.push_back({timestamp, aux_pos, flags});
    }
    else if (auto& last = positions.back(); last.aux_pos < aux_pos) {
        CORVANE_CHECK(last.timestamp < timestamp);
        positions.push_back({timestamp, aux_pos, flags});
    }
    else if (last.aux_pos == aux_pos) {
        // The kernel reports the same end again when only the flags changed.
        if (timestamp < last.timestamp) {
            CORVANE_FAIL("last.timestamp <= timestamp");
        }
        last.flags = (last.flags & 0xF) | flags;
    }
    else {
        CORVANE_FAIL("last.aux_offset == aux_pos");
    }
    ranges_[vm_key][cpu].push_back({aux_offset, aux_size});
}

}
