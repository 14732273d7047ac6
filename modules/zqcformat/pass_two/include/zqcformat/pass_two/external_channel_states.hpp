#pragma once

#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/pass_one/external_channel_index.hpp"
#include "zqcformat/pass_two/frame_source.hpp"
#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Creates the pass-two handler of a channel, bound to the machine's pass-two state and its event
/// enqueuer; null when the channel has no handler.
using create_external_channel_state_t =
    std::function<std::shared_ptr<external_protocol_processor_t>(const state::external_channel_t&, vm_pass_two_state_t&)>;

/// The pass-two handlers of this build: null for unknown channels; every known protocol gets its
/// handler over the machine's channel sink (and, for the GPU and neural-network channels, its
/// channel state; for the kernel trace and annotation channels, its trace services), which must
/// be attached.
std::shared_ptr<external_protocol_processor_t> create_external_channel_states(const state::external_channel_t& channel,
                                                                            vm_pass_two_state_t& state);

/// Binds the machine's GPU instrumentation channels to their shared state and sink, which outlive
/// the replay, and sets the flush after the machine's last GPU channel: the OpenCL generator's
/// pending commands become jobs, then the generator is released.
void attach_gpu_channels(vm_pass_two_state_t& state,
                         external::external_machine_state_t<external::pass_two_sink_t>& machine,
                         external::pass_two_sink_t& sink);

/// One source per channel of the sorted index, in key order, with the handler created for it;
/// channels of unknown protocol and channels without pieces get none. A GPU instrumentation
/// channel's source names its machine, so that the machine's GPU timeline is flushed after its
/// last such channel. The sources refer to the index's vectors, which must outlive them.
std::vector<channel_source_t> make_channel_sources(const state::sorted_external_index_t& index,
                                                   vm_pass_two_state_t& state,
                                                   const create_external_channel_state_t& create);

}
