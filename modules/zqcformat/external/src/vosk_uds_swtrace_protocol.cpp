/*
 * Feeds the bytes of one timeline slot to a swtrace processor, which works with a visitor built
 * from the sink, the activity parser and the generator.
 */
#include "zqcformat/external/vosk_uds_swtrace_protocol.hpp"

#include <utility>

namespace corvane::zqcformat::external {

template <class Sink>
vosk_uds_swtrace_protocol_t<Sink>::vosk_uds_swtrace_protocol_t(
    std::uint32_t mapping_version, Sink& sink, std::shared_ptr<vosk_uds_paskel_activity_parser_t<Sink>> activity_parser,
    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> generator)
    : processor_(mapping_version, mapper_factory_), visitor_(sink, std::move(activity_parser), std::move(generator))
{
}

template <class Sink>
void vosk_uds_swtrace_protocol_t<Sink>::consume(const std::byte* bytes, std::size_t length)
{
    processor_.consume(bytes, length, visitor_);
}

template <class Sink>
void vosk_uds_swtrace_protocol_t<Sink>::finish()
{
    // The parser may be null. Slots that share one each flush it when they finish, so it can be
    // flushed more than once.
    if (const auto& parser = visitor_.activity_parser()) {
        parser->flush();
    }
}

template class vosk_uds_swtrace_protocol_t<pass_one_sink_t>;
template class vosk_uds_swtrace_protocol_t<pass_two_sink_t>;

}
