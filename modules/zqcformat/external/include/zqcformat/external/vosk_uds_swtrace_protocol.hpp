#pragma once

#include "data-source/wunex/message_mapper.hpp"
#include "data-source/wunex/swtrace_processor.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/message_visitor.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvane::zqcformat::external {

/// One software-trace stream of a GPU channel: the whole channel when it is sent plain, or one
/// timeline slot of an encapsulated stream. Its bytes go through the stream's decoder, and the
/// messages it maps to the pass's message visitor.
template <class Sink>
class vosk_uds_swtrace_protocol_t final : public pass_two::external_protocol_processor_t {
public:
    /// mapping_version chooses the messages that are mapped (0 for a plain stream); the activity
    /// parser is null for a plain stream, the generator is the machine's.
    vosk_uds_swtrace_protocol_t(std::uint32_t mapping_version, Sink& sink,
                                std::shared_ptr<vosk_uds_paskel_activity_parser_t<Sink>> activity_parser,
                                std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> generator);

    vosk_uds_swtrace_protocol_t(const vosk_uds_swtrace_protocol_t&) = delete;
    vosk_uds_swtrace_protocol_t& operator=(const vosk_uds_swtrace_protocol_t&) = delete;

    void consume(const std::byte* bytes, std::size_t length) override;

    /// Applies what the activity parser still holds, when there is one. A message cut off by the
    /// end of the stream is dropped without notice.
    void finish() override;

private:
    ds::wunex::vosk_message_mapper_factory_t mapper_factory_;
    ds::wunex::swtrace_processor_t processor_;
    message_visitor_t<Sink> visitor_;
};

extern template class vosk_uds_swtrace_protocol_t<pass_one_sink_t>;
extern template class vosk_uds_swtrace_protocol_t<pass_two_sink_t>;

}
