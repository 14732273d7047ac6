#pragma once

#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/cam_renderer.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace qelt::pipe {
class Packet;
class TimelineCaptureCommandHandler;
class TimelineDirectoryCaptureCommandHandler;
}

namespace corvane::ds::nevrix {
class timeline_event_consumer_t;
}

namespace corvane::zqcformat::external {

/// The handler of a "NEVRIX_V1" channel: the inference runtime's timeline stream, whose first
/// frame is the stream metadata and every later frame one timeline packet. The packets feed the
/// timeline decoders and through them the entity model, which draws through this channel's
/// renderer. A frame that cannot be decoded is dropped with an error line, and the channel's first
/// such frame also costs one warning ("Nevrix Timeline") in pass two, untimed output in pass one;
/// decoding goes on with the next frame. A frame refused as metadata leaves the channel waiting
/// for metadata.
template <class Sink>
class estate_nevrix_v1_t final : public pass_two::external_protocol_processor_t {
public:
    /// Both outlive the handler; the renderer takes its uids from the machine's counters.
    estate_nevrix_v1_t(external_machine_state_t<Sink>& machine, Sink& sink);
    ~estate_nevrix_v1_t() override;

    estate_nevrix_v1_t(const estate_nevrix_v1_t&) = delete;
    estate_nevrix_v1_t& operator=(const estate_nevrix_v1_t&) = delete;

    void consume(const std::byte* bytes, std::size_t length) override;

private:
    void decode_frame(std::span<const std::byte> frame);
    /// Hands the packet to the decoder of its family and identifier.
    void decode_packet_type(const qelt::pipe::Packet& packet);
    void report_failure(const char* what);

    cam_renderer_t<Sink> renderer_;
    Sink& sink_;
    // Declared in this order so that the decoders, with their declarations, go before the
    // consumer and its model.
    std::unique_ptr<ds::nevrix::timeline_event_consumer_t> consumer_;
    std::unique_ptr<qelt::pipe::TimelineCaptureCommandHandler> messages_;
    std::unique_ptr<qelt::pipe::TimelineDirectoryCaptureCommandHandler> directory_;
    bool warned_ = false;
};

extern template class estate_nevrix_v1_t<pass_one_sink_t>;
extern template class estate_nevrix_v1_t<pass_two_sink_t>;

}
