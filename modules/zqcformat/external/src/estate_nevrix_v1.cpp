/*
 * Decodes a Nevrix timeline stream in which the first frame carries the stream metadata and each
 * later one a packet. The metadata supplies the versions needed to build a chain of directory
 * handler, message handler and event consumer, which ends in the renderer. Packets are routed to
 * one of the two handlers by family and id. Decoding errors are caught per frame, so the channel
 * goes on with the next one.
 */
#include "zqcformat/external/estate_nevrix_v1.hpp"

#include "core/codec_error.hpp"
#include "core/log_record.hpp"
#include "data-source/nevrix/timeline_event_consumer.hpp"
#include "qelt/pipe/packet.hpp"
#include "qelt/pipe/profiling_exception.hpp"
#include "qelt/pipe/timeline_capture_command_handler.hpp"
#include "qelt/pipe/timeline_directory_capture_command_handler.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/external/nevrix_stream_format.hpp"

#include <type_traits>

namespace corvane::zqcformat::external {
namespace {

constexpr std::uint32_t timeline_family = 1;
constexpr std::uint32_t directory_packet = 0;
constexpr std::uint32_t message_packet = 1;

}

template <class Sink>
estate_nevrix_v1_t<Sink>::estate_nevrix_v1_t(external_machine_state_t<Sink>& machine, Sink& sink)
    : renderer_(machine, sink), sink_(sink)
{
}

template <class Sink>
estate_nevrix_v1_t<Sink>::~estate_nevrix_v1_t() = default;

template <class Sink>
void estate_nevrix_v1_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    // Only decoding failures are the channel's to survive; a broken invariant still ends the
    // capture.
    try {
        decode_frame({bytes, length});
    } catch (const codec_exception_t& e) {
        report_failure(e.what());
    } catch (const qelt::pipe::ProfilingException& e) {
        report_failure(e.what());
    }
}

template <class Sink>
void estate_nevrix_v1_t<Sink>::decode_frame(std::span<const std::byte> frame)
{
    // The message handler doubles as the mark that the metadata has been read. If decoding the
    // metadata throws, the pointer stays null and the next frame is tried as metadata again.
    if (messages_ != nullptr) {
        qelt::pipe::Packet packet = decode_packet_header(frame);
        decode_packet_type(packet);
        packet.ReleasePayload();
        return;
    }
    const nevrix_stream_metadata_t metadata = decode_stream_metadata(frame);
    // The order of construction matters: the message handler is given the consumer, and the
    // directory handler is given the message handler.
    consumer_ = std::make_unique<ds::nevrix::timeline_event_consumer_t>(renderer_);
    // The thread-id width is not known until the first directory packet hands it over.
    messages_ = std::make_unique<qelt::pipe::TimelineCaptureCommandHandler>(timeline_family, message_packet,
                                                                            metadata.message_version, *consumer_);
    directory_ = std::make_unique<qelt::pipe::TimelineDirectoryCaptureCommandHandler>(
        timeline_family, directory_packet, metadata.directory_version, *messages_, true);
}

template <class Sink>
void estate_nevrix_v1_t<Sink>::decode_packet_type(const qelt::pipe::Packet& packet)
{
    if (packet.GetPacketFamily() == timeline_family && packet.GetPacketId() == directory_packet) {
        (*directory_)(packet);
    } else if (packet.GetPacketFamily() == timeline_family && packet.GetPacketId() == message_packet) {
        (*messages_)(packet);
    } else {
        // The exception is caught in consume, so an unknown packet costs just its own frame.
        throw codec_exception_t(codec_error_t::invalid_nevrix_timeline_data, "invalid packet type");
    }
}

template <class Sink>
void estate_nevrix_v1_t<Sink>::report_failure(const char* what)
{
    // The user sees at most one warning per channel, however many frames fail, while the log line
    // below is written for each failure.
    if (!warned_) {
        warned_ = true;
        if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
            sink_.add_warning(analysis::warning_t{"Nevrix Timeline", analysis::warning_category_t::annotate,
                                                  analysis::warning_severity_t::high,
                                                  "Invalid Nevrix timeline data found. Timeline may not be rendered "
                                                  "correctly."});
        } else {
            // Pass two raises the warning while it replays this frame.
            sink_.set_untimed_output();
        }
    }
    CORVANE_LOG(error) << "Error parsing Nevrix timeline packet: [" << what << "]";
}

template class estate_nevrix_v1_t<pass_one_sink_t>;
template class estate_nevrix_v1_t<pass_two_sink_t>;

}
