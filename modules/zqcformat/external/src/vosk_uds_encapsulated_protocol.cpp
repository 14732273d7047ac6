/*
 * Pushes the bytes it is given through a buffer that hands packets to a consumer, and closes the
 * visitor's timeline slots at the end of the stream.
 */
#include "zqcformat/external/vosk_uds_encapsulated_protocol.hpp"

#include <span>
#include <utility>

namespace corvane::zqcformat::external {

template <class Sink>
vosk_uds_encapsulated_protocol_t<Sink>::vosk_uds_encapsulated_protocol_t(
    Sink& sink, const capture::detail::capture_xml_properties_t& properties,
    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> generator)
    : visitor_(sink, properties, std::move(generator))
{
}

template <class Sink>
void vosk_uds_encapsulated_protocol_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    buffer_.push(std::span<const std::byte>(bytes, length), consumer_);
}

template <class Sink>
void vosk_uds_encapsulated_protocol_t<Sink>::finish()
{
    for (const auto& slot : visitor_.timeline_slots) {
        // A slot stays null until a timeline packet of its class and stream arrives, so a stream
        // may finish with some or none filled.
        if (slot != nullptr) {
            slot->finish();
        }
    }
}

template class vosk_uds_encapsulated_protocol_t<pass_one_sink_t>;
template class vosk_uds_encapsulated_protocol_t<pass_two_sink_t>;

}
