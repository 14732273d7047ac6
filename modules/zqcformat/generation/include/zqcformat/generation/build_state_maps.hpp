#pragma once

#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/pass_one/perf_aux_tracker.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"

#include <cstdint>

namespace corvane::zqcformat::capture::perfprotocol::detail {

/// An AUX position entry on the capture's time line, as pass two reads it.
struct aux_position_delta_entry_t {
    state::delta_timestamp_t timestamp = state::delta_timestamp_t::before_start;
    /// Where the record left its CPU's AUX data.
    std::uint64_t aux_pos = 0;
    std::uint64_t flags = 0;

    friend bool operator==(const aux_position_delta_entry_t&, const aux_position_delta_entry_t&) = default;
};

using aux_position_delta_lists_t = state::perf_aux_tracker_t::per_cpu_t<aux_position_delta_entry_t>;

/// The AUX position lists with every timestamp mapped: the same machines, CPUs and entry order.
aux_position_delta_lists_t build_state_maps(const state::timestamp_mapper_t& mapper,
                                            const state::perf_aux_tracker_t::per_cpu_t<state::aux_position_entry_t>& positions);

}
