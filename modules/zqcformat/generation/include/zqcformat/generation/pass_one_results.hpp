#pragma once

#include "captures/zqcformat_progress_step.hpp"
#include "zqcformat/capture/analysis_result.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/generation/build_state_maps.hpp"
#include "zqcformat/generation/channel_handlers.hpp"
#include "zqcformat/pass_one/external_channel_index.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/progress_monitor.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::zqcformat::capture::perfprotocol::detail {

/// What pass one and the indexing steps leave for pass two: the host machine's state, the
/// capture-wide record, the timestamp mapper and the replay order. Neither copied nor moved,
/// since the machine's trackers refer to the frame index.
struct pass_one_results_t {
    pass_one_results_t() = default;
    pass_one_results_t(const pass_one_results_t&) = delete;
    pass_one_results_t& operator=(const pass_one_results_t&) = delete;

    state::frame_index_t frame_index;
    pass_one::vm_event_consumer_and_state_t host{frame_index};
    pass_one::capture_pass_one_record_t record;

    /// The channels worth replaying, with their messages' times (indexing step 2).
    state::external_channel_index_t external_index;
    /// Each channel's pieces in replay order (indexing step 5).
    state::sorted_external_index_t sorted_external_index;
    /// Present once pass one completed.
    std::optional<state::timestamp_mapper_t> timestamp_mapper;
    /// The time-sorted replay order of pass two.
    std::vector<state::frame_index_entry_t> entries;
    /// The perf records that the record ranges of the entries hold.
    std::uint64_t perf_record_count = 0;
    /// The SPE AUX pieces and the AUX ranges per machine and CPU, handed on to pass two unchanged.
    state::frame_index_t::spe_aux_pieces_t spe_aux_pieces;
    state::perf_aux_tracker_t::per_cpu_t<state::aux_range_entry_t> aux_ranges;
    /// The AUX positions on the capture's time line.
    aux_position_delta_lists_t aux_positions;
};

/// Runs pass one over the capture's data files into results, then the indexing steps 2 to 5,
/// each reported to progress; the channels are read by the pass-one handlers given. Gives invalid_capture_path when the capture has no data file (after
/// reporting pass one with 0 of 0), cancelled when the flag is seen set after a frame, a file or
/// an indexing step, success otherwise. Decoding errors pass. Unless on one thread, page faults
/// are taken and the CPUs' record ranges prepared on helper threads; the results are the same.
analysis_result_t run_pass_one_and_indexing(pass_one_results_t& results,
                                            const capture::detail::capture_xml_properties_t& properties,
                                            data_mapping_set_t& data_files,
                                            progress_monitor_t<zqcformat_progress_step_t>& progress,
                                            const cancellation_predicate_t& cancelled,
                                            const channel_handlers_t& channel_handlers,
                                            bool one_thread = false);

}
