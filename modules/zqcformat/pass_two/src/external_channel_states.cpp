/*
 * Turns the external channels of a capture into handlers and pairs each handler with its channel's
 * pieces for the second pass. The factory picks a handler by protocol type and hands it the shared
 * services held in the pass-two state, after checking the ones that handler depends on. The GPU
 * machine and channel sink that several handlers need are put into that state by the attach step,
 * so it has to precede the creation of such handlers. The source builder then walks the sorted
 * index and calls whichever factory it is given.
 */
#include "zqcformat/pass_two/external_channel_states.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/external/capture_gpu_family.hpp"
#include "zqcformat/external/estate_annotate.hpp"
#include "zqcformat/external/estate_ftrace_v1.hpp"
#include "zqcformat/external/estate_ftrace_v2.hpp"
#include "zqcformat/external/estate_nevrix_v1.hpp"
#include "zqcformat/external/estate_perfetto.hpp"
#include "zqcformat/external/estate_vosk_uds_data.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"

namespace corvane::zqcformat::pass_two {

// Returns null for the unknown protocol alone; a known protocol whose services are missing fails a
// check, and one without a branch ends in the failure at the bottom.
std::shared_ptr<external_protocol_processor_t> create_external_channel_states(const state::external_channel_t& channel,
                                                                            vm_pass_two_state_t& state)
{
    if (channel.protocol_type == state::external_protocol_t::unknown) {
        return nullptr;
    }
    if (channel.protocol_type == state::external_protocol_t::vosk_graphics_v1) {
        CORVANE_CHECK(state.gpu_machine != nullptr && state.channel_sink != nullptr);
        return std::make_shared<external::estate_vosk_uds_data_t<external::pass_two_sink_t>>(*state.gpu_machine,
                                                                                           *state.channel_sink);
    }
    if (channel.protocol_type == state::external_protocol_t::ftrace_v1) {
        CORVANE_CHECK(state.channel_sink != nullptr && state.trace_services != nullptr);
        // The formats go in as a pointer with no check here, whereas the ftrace_v2 branch
        // dereferences them and so needs the check that precedes it.
        return std::make_shared<external::estate_ftrace_v1_t<external::pass_two_sink_t>>(
            *state.channel_sink, *state.trace_services, state.properties.counters, state.tracepoint_formats);
    }
    if (channel.protocol_type == state::external_protocol_t::perfetto) {
        CORVANE_CHECK(state.channel_sink != nullptr);
        return std::make_shared<external::estate_perfetto_t<external::pass_two_sink_t>>(
            external::capture_gpu_family(state.properties), *state.channel_sink);
    }
    if (channel.protocol_type == state::external_protocol_t::nevrix_v1) {
        CORVANE_CHECK(state.gpu_machine != nullptr && state.channel_sink != nullptr);
        return std::make_shared<external::estate_nevrix_v1_t<external::pass_two_sink_t>>(*state.gpu_machine,
                                                                                        *state.channel_sink);
    }
    // Annotate channels are recognised by a version lookup instead of a single enum value, and
    // they are handled ahead of the format check because they use no tracepoint formats.
    if (const auto version = external::annotate_version_of(channel.protocol_type)) {
        CORVANE_CHECK(state.channel_sink != nullptr && state.trace_services != nullptr);
        return std::make_shared<external::estate_annotate_t<external::pass_two_sink_t>>(*version, *state.channel_sink,
                                                                                       *state.trace_services);
    }
    CORVANE_CHECK(state.tracepoint_formats != nullptr);
    if (channel.protocol_type == state::external_protocol_t::ftrace_v2) {
        // The handler checks the header texts before it needs the services.
        CORVANE_CHECK(state.channel_sink != nullptr);
        return std::make_shared<external::estate_ftrace_v2_t<external::pass_two_sink_t>>(
            channel, *state.tracepoint_formats, *state.channel_sink, state.trace_services);
    }
    CORVANE_FAIL("Unhandled external channel protocol");
}

void attach_gpu_channels(vm_pass_two_state_t& state,
                         external::external_machine_state_t<external::pass_two_sink_t>& machine,
                         external::pass_two_sink_t& sink)
{
    state.gpu_machine = &machine;
    state.channel_sink = &sink;
    // The callback holds references, so machine and sink must outlive every use of it. Resetting
    // the generator after the flush makes a second call do nothing unless a new generator was set
    // meanwhile.
    state.flush_gpu_timeline = [&machine, &sink] {
        if (machine.opencl_generator != nullptr) {
            machine.opencl_generator->flush_pending(sink);
            machine.opencl_generator.reset();
        }
    };
}

std::vector<channel_source_t> make_channel_sources(const state::sorted_external_index_t& index,
                                                   vm_pass_two_state_t& state,
                                                   const create_external_channel_state_t& create)
{
    std::vector<channel_source_t> sources;
    for (const auto& [channel, pieces] : index) {
        // Skipping unknown channels here keeps the factory's null result out of the sources, and a
        // channel without pieces never gets a handler.
        if (channel.protocol_type == state::external_protocol_t::unknown || pieces.empty()) {
            continue;
        }
        channel_source_t source{create(channel, state), pieces, 0, std::nullopt};
        if (channel.protocol_type == state::external_protocol_t::vosk_graphics_v1) {
            source.gpu_channel_vm = channel.vm_uid;
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

}
