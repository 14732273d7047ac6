/*
 * Brings the AUX positions recorded per machine and CPU onto the capture's time line: each
 * timestamp goes through the mapper, while the position, the flags and the order of the entries
 * stay as they were.
 */
#include "zqcformat/generation/build_state_maps.hpp"

namespace corvane::zqcformat::capture::perfprotocol::detail {

aux_position_delta_lists_t build_state_maps(const state::timestamp_mapper_t& mapper,
                                            const state::perf_aux_tracker_t::per_cpu_t<state::aux_position_entry_t>& positions)
{
    aux_position_delta_lists_t result;
    for (const auto& [vm, cpus] : positions) {
        // A machine or CPU without entries still gets its key here, with nothing below it.
        auto& converted_cpus = result[vm];
        for (const auto& [cpu, entries] : cpus) {
            auto& converted = converted_cpus[cpu];
            converted.reserve(entries.size());
            for (const state::aux_position_entry_t& entry : entries) {
                converted.push_back({mapper.map(entry.timestamp), entry.aux_pos, entry.flags});
            }
        }
    }
    return result;
}

}
