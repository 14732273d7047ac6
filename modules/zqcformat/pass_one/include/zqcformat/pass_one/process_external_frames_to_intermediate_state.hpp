#pragma once

#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/pass_one/external_channel_index.hpp"
#include "zqcformat/pass_one/external_frame_intermediate_index_builder.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

#include <functional>
#include <memory>

namespace corvane::zqcformat::pass_one {

/// The pass-one side of the channel handlers: one handler per channel, reporting into the
/// channel's builder, and the GPU compute timeline of a machine that has channels.
struct pass_one_channel_handlers_t {
    /// The handler of a channel whose protocol is not unknown; it keeps a reference to the builder.
    using create_t = std::function<std::unique_ptr<pass_two::external_protocol_processor_t>(
        const state::external_channel_t&, const vm_event_consumer_and_state_t&,
        state::external_frame_intermediate_index_builder_t&)>;
    /// Reports the machine's GPU compute timeline jobs into the builder; does nothing for a
    /// machine without a GPU compute object model.
    using gpu_timeline_t = std::function<void(const vm_event_consumer_and_state_t&,
                                              state::external_frame_intermediate_index_builder_t&)>;

    create_t create;
    gpu_timeline_t gpu_timeline;
};

/// Indexing step 2: every channel's pass-one handler reads the channel's pieces in stream order
/// and reports its messages; they become the channel index entries.
struct process_external_frames_to_intermediate_state {
    /// The channels in key order, each with its pieces sorted by file, offset and length. Channels
    /// of unknown protocol, and channels whose handler reported neither a time nor a warning,
    /// are left out. The machine's GPU timeline start is the earliest time the GPU timeline reports.
    static state::external_channel_index_t run(vm_event_consumer_and_state_t& state,
                                               const state::frame_index_t::external_sub_frames_t& channels,
                                               capture::data_mapping_set_t& data_files,
                                               const pass_one_channel_handlers_t& handlers);
};

}
