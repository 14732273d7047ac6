#pragma once

#include "data-source/wunex/encapsulation/packet_buffer.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/events/external_protocol_processor.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/external/vosk_uds_wunex_packet_visitor.hpp"

#include <cstddef>
#include <memory>

namespace corvane::zqcformat::external {

/// A GPU instrumentation stream of encapsulated packets: stream headers, counter names, hardware
/// counters, images, and the driver timelines, each decoded by a software-trace protocol of its
/// own. Pass one reports times and untimed output; pass two pushes events and warnings.
template <class Sink>
class vosk_uds_encapsulated_protocol_t final : public pass_two::external_protocol_processor_t {
public:
    vosk_uds_encapsulated_protocol_t(Sink& sink, const capture::detail::capture_xml_properties_t& properties,
                                     std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> generator);

    void consume(const std::byte* bytes, std::size_t length) override;
    /// Finishes each timeline slot's decoder, in slot order.
    void finish() override;

    /// The stream's state, for the tests.
    [[nodiscard]] const vosk_uds_wunex_packet_visitor_t<Sink>& visitor() const noexcept { return visitor_; }

private:
    ds::wunex::encapsulation::packet_buffer_t buffer_;
    vosk_uds_wunex_packet_visitor_t<Sink> visitor_;
    wunex_packet_consumer_impl_t<Sink> consumer_{visitor_};
};

extern template class vosk_uds_encapsulated_protocol_t<pass_one_sink_t>;
extern template class vosk_uds_encapsulated_protocol_t<pass_two_sink_t>;

}
