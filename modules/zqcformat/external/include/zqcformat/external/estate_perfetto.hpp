#pragma once

#include "data-source/perfetto/trace_packet_parser.hpp"
#include "data-source/perfetto/vosk_gpu_family.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/estate_perfetto_packet_processor.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstddef>

namespace corvane::zqcformat::external {

/// The handler of a "PERFETTO" channel: frames the trace stream into packets, which may straddle
/// frames, and hands each to the packet processor in stream order. A malformed stream throws codec
/// error 19 and the channel decodes no further; a packet cut short by the end of the channel is
/// dropped.
template <class Sink>
class estate_perfetto_t final : public pass_two::external_protocol_processor_t {
public:
    /// The family picks the stream tracks of the render stages; the sink outlives the handler.
    estate_perfetto_t(ds::perfetto::vosk_gpu_family_t family, Sink& sink) : processor_(sink, family) {}

    void consume(const std::byte* bytes, std::size_t length) override;
    /// Releases every job still waiting and reports a channel without render stages.
    void finish() override;

private:
    ds::perfetto::trace_packet_parser_t parser_;
    estate_perfetto_packet_processor_t<Sink> processor_;
};

extern template class estate_perfetto_t<pass_one_sink_t>;
extern template class estate_perfetto_t<pass_two_sink_t>;

}
