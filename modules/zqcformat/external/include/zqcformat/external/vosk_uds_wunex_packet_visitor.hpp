#pragma once

#include "core/byte_order.hpp"
#include "data-source/wunex/encapsulation/packet.hpp"
#include "data-source/wunex/encapsulation/packet_buffer.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/external/vosk_uds_paskel_activity_parser.hpp"
#include "zqcformat/external/vosk_uds_swtrace_protocol.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

namespace corvane::zqcformat::external {

/// The capture counters whose names the GPU driver announces start with this; the rest of the
/// name is what the driver's counter names are matched against.
inline constexpr std::string_view vosk_counter_prefix = "QELT_Vosk-";

/// What one encapsulated GPU stream knows while its packets arrive.
template <class Sink>
struct vosk_uds_wunex_packet_visitor_t {
    /// A capture counter that an announced counter id stands for; its first value is reported
    /// as 0.
    struct counter_t {
        bool seen = false;
        std::uint32_t key = 0;
        std::uint8_t kind = 2;
    };

    /// Fills the name map from the capture counters whose names carry the prefix; of two with
    /// the same rest, the later in the table wins.
    vosk_uds_wunex_packet_visitor_t(Sink& output, const capture::detail::capture_xml_properties_t& properties,
                                    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> opencl_generator);

    /// Set when a stream header is refused: the rest of the stream is dropped.
    bool discard = false;
    /// The stream header's thread: the task of the stream's counter and image events.
    std::uint32_t thread_id_word = 0;
    /// The accepted compatibility word, canonical; its major is the mapping version of the
    /// software-trace decoders created afterwards.
    std::uint32_t compatibility_word = 0;
    byte_order_t order = byte_order_t::little_endian;
    Sink& sink;
    const capture::detail::capture_xml_properties_t& capture_counters;
    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> generator;
    /// Class × 2 + stream id: user-space and kernel driver timelines of classes 0 and 1.
    std::array<std::unique_ptr<vosk_uds_swtrace_protocol_t<Sink>>, 4> timeline_slots;
    /// Shared by the four slots; created by the first timeline packet.
    std::shared_ptr<vosk_uds_paskel_activity_parser_t<Sink>> activity_parser;
    std::unordered_map<std::string, std::uint32_t> name_map;
    std::unordered_map<std::uint32_t, counter_t> counter_map;
};

/// Dispatches the packets of one encapsulated stream by family and id onto its visitor's state
/// and the pass's sink.
template <class Sink>
class wunex_packet_consumer_impl_t final : public ds::wunex::encapsulation::wunex_packet_consumer_t {
public:
    explicit wunex_packet_consumer_impl_t(vosk_uds_wunex_packet_visitor_t<Sink>& visitor) noexcept
        : visitor_(visitor)
    {
    }

    [[nodiscard]] byte_order_t byte_order() const override { return visitor_.order; }

    /// Returns the discard flag.
    bool consume(const ds::wunex::encapsulation::packet_header_t& header, std::span<const std::byte> payload) override;

private:
    void stream_header(const ds::wunex::encapsulation::packet_header_t& header, std::span<const std::byte> payload);
    void counter_names(const ds::wunex::encapsulation::packet_header_t& header, std::span<const std::byte> payload);
    void hw_counters(const ds::wunex::encapsulation::packet_header_t& header, std::span<const std::byte> payload);
    void image(const ds::wunex::encapsulation::packet_header_t& header, std::span<const std::byte> payload);
    void timeline(const ds::wunex::encapsulation::packet_header_t& header, std::span<const std::byte> payload);
    /// Pass two: the "Protocol Error" warning of high severity; pass one: the current message
    /// has untimed output.
    void protocol_error(std::string text);

    vosk_uds_wunex_packet_visitor_t<Sink>& visitor_;
};

extern template struct vosk_uds_wunex_packet_visitor_t<pass_one_sink_t>;
extern template struct vosk_uds_wunex_packet_visitor_t<pass_two_sink_t>;
extern template class wunex_packet_consumer_impl_t<pass_one_sink_t>;
extern template class wunex_packet_consumer_impl_t<pass_two_sink_t>;

}
