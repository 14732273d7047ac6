/*
 * Makes the pass-one handlers of the external channels, chosen by the channel's protocol, and
 * pairs them with the factory that pass two uses. Each handler decodes into a sink over the
 * channel's index builder, so pass one leaves index entries behind. The vosk_graphics_v1 and
 * nevrix_v1 handlers also work on a state shared by their machine, created on first use. The GPU
 * timeline callback flushes and drops that state, so it has to run after the machine's channels
 * are finished.
 */
#include "zqcformat/generation/channel_handlers.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/external/capture_gpu_family.hpp"
#include "zqcformat/external/estate_annotate.hpp"
#include "zqcformat/external/estate_ftrace_v1.hpp"
#include "zqcformat/external/estate_ftrace_v2.hpp"
#include "zqcformat/external/estate_nevrix_v1.hpp"
#include "zqcformat/external/estate_perfetto.hpp"
#include "zqcformat/external/estate_vosk_uds_data.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"
#include "zqcformat/external/pass_one_sink.hpp"

#include <map>
#include <memory>

namespace corvane::zqcformat::capture::perfprotocol::detail {
namespace {

using gpu_machine_t = external::external_machine_state_t<external::pass_one_sink_t>;

/// A pass-one handler of one channel with the sink over the channel's index builder; the handler
/// is built from the arguments and the sink, in that order.
template <class Handler>
class pass_one_channel_t final : public pass_two::external_protocol_processor_t {
public:
    // The arguments bind as lvalues, so a handler gets the caller's own object, such as the shared
    // machine state, and not a copy made on the way. A temporary does not compile here.
    template <class... Args>
    explicit pass_one_channel_t(state::external_frame_intermediate_index_builder_t& builder, Args&... args)
        : sink_(builder), handler_(args..., sink_)
    {
    }

    void consume(const std::byte* bytes, std::size_t length) override { handler_.consume(bytes, length); }
    void finish() override { handler_.finish(); }

private:
    // Declared before the handler because members are built in this order: the handler's
    // constructor is given the sink, which must exist by then and is destroyed after the handler.
    external::index_builder_sink_t sink_;
    Handler handler_;
};

/// What the GPU and neural-network channels of each machine share in pass one (the OpenCL
/// generator, the timeline uid counters), created with the machine's first such channel and
/// released by the machine's GPU timeline end, after all of its channels.
class pass_one_gpu_machines_t {
public:
    // Finds the machine's state by vm_uid or creates it. The state sits behind a pointer in the
    // map, so the reference stays valid while other machines are added and ends only when
    // end_gpu_timeline erases the entry.
    gpu_machine_t& machine_of(const pass_one::vm_event_consumer_and_state_t& state)
    {
        auto it = machines.find(state.vm_uid);
        if (it == machines.end()) {
            // The new state is built from the machine's properties, so they must be known before
            // its first GPU channel is opened.
            CORVANE_CHECK(state.properties != nullptr);
            it = machines.emplace(state.vm_uid, std::make_unique<gpu_machine_t>(*state.properties)).first;
        }
        return *it->second;
    }

    /// The pending OpenCL commands of the machine become timeline jobs, their times reported
    /// into the builder.
    void end_gpu_timeline(const pass_one::vm_event_consumer_and_state_t& state,
                          state::external_frame_intermediate_index_builder_t& builder)
    {
        const auto it = machines.find(state.vm_uid);
        // No channel of this machine asked for the shared state, so there is nothing to flush.
        if (it == machines.end()) {
            return;
        }
        if (it->second->opencl_generator != nullptr) {
            external::index_builder_sink_t sink(builder);
            it->second->opencl_generator->flush_pending(sink);
        }
        // Erased only after the flush, as the generator belongs to this state. A later machine_of
        // call for the same vm_uid would start with a new, empty state.
        machines.erase(it);
    }

private:
    std::map<state::vm_uid_t, std::unique_ptr<gpu_machine_t>> machines;
};

}

// Each call makes a registry of its own, so separate sets of handlers share no GPU state. Both
// lambdas hold the registry by shared pointer, which keeps it alive as long as either of them
// exists.
channel_handlers_t channel_handlers_t::production()
{
    const auto gpu = std::make_shared<pass_one_gpu_machines_t>();
    // The pass-one part starts empty and gets its two callbacks below; the pass-two factory is
    // complete as given.
    channel_handlers_t handlers{{}, pass_two::create_external_channel_states};
    handlers.pass_one.create = [gpu](const state::external_channel_t& channel,
                                     const pass_one::vm_event_consumer_and_state_t& state,
                                     state::external_frame_intermediate_index_builder_t& builder)
        -> std::unique_ptr<pass_two::external_protocol_processor_t> {
        if (channel.protocol_type == state::external_protocol_t::vosk_graphics_v1) {
            return std::make_unique<pass_one_channel_t<external::estate_vosk_uds_data_t<external::pass_one_sink_t>>>(
                builder, gpu->machine_of(state));
        }
        if (channel.protocol_type == state::external_protocol_t::ftrace_v1) {
            return std::make_unique<pass_one_channel_t<external::estate_ftrace_v1_t<external::pass_one_sink_t>>>(builder);
        }
        if (channel.protocol_type == state::external_protocol_t::ftrace_v2) {
            return std::make_unique<pass_one_channel_t<external::estate_ftrace_v2_t<external::pass_one_sink_t>>>(
                builder, channel, state.tracepoint_formats);
        }
        if (channel.protocol_type == state::external_protocol_t::perfetto) {
            CORVANE_CHECK(state.properties != nullptr);
            // A named variable, since the handler's constructor takes its arguments as lvalue
            // references.
            ds::perfetto::vosk_gpu_family_t family = external::capture_gpu_family(*state.properties);
            return std::make_unique<pass_one_channel_t<external::estate_perfetto_t<external::pass_one_sink_t>>>(builder,
                                                                                                            family);
        }
        if (channel.protocol_type == state::external_protocol_t::nevrix_v1) {
            return std::make_unique<pass_one_channel_t<external::estate_nevrix_v1_t<external::pass_one_sink_t>>>(
                builder, gpu->machine_of(state));
        }
        // Several protocol types can map to an annotate version, which the one handler class takes
        // as an argument; an empty result means the channel is of another kind.
        if (const auto version = external::annotate_version_of(channel.protocol_type)) {
            return std::make_unique<pass_one_channel_t<external::estate_annotate_t<external::pass_one_sink_t>>>(builder,
                                                                                                              *version);
        }
        // Unknown channels are dropped before a handler is asked for.
        CORVANE_FAIL("Unhandled external channel protocol");
    };
    handlers.pass_one.gpu_timeline = [gpu](const pass_one::vm_event_consumer_and_state_t& state,
                                           state::external_frame_intermediate_index_builder_t& builder) {
        gpu->end_gpu_timeline(state, builder);
    };
    return handlers;
}

}
