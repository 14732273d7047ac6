/*
 * Sorts the packets of a wunex stream by family and turns counters, images and timelines into sink
 * output. The consumer handles one packet at a time, while the visitor keeps what outlives it: the
 * header's values, the counter map, the discard flag and the timeline slots. A stream header has
 * to come before the packets that use its values, and counter names before the counters they map.
 * Pass two gets events and warnings, pass one only time bounds and a mark for untimed output.
 */
#include "zqcformat/external/vosk_uds_wunex_packet_visitor.hpp"

#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/clock_source.hpp"

#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external {
namespace {

namespace encapsulation = ds::wunex::encapsulation;

constexpr std::uint16_t stream_header_id = 0;
constexpr std::uint16_t counter_names_id = 2;
// Families are compared with the header's family bits. Shifted left by 10 they give the upper
// field of a packet with no other bits set there: 2048 for family 2 and 3072 for family 3.
constexpr std::uint32_t huge_family = 2;
constexpr std::uint32_t hw_counter_family = 3;
constexpr std::uint32_t timeline_family = 1;
constexpr std::uint32_t control_family = 0;

template <class Sink>
constexpr bool is_pass_two = std::is_same_v<Sink, pass_two_sink_t>;

// Tags a raw packet time with the perf_clockid clock; pass two still has to map it to capture
// time.
state::timestamp_tuple_t channel_time(std::uint64_t raw) noexcept
{
    return {state::clock_source_t::perf_clockid, raw};
}

}

template <class Sink>
vosk_uds_wunex_packet_visitor_t<Sink>::vosk_uds_wunex_packet_visitor_t(
    Sink& output, const capture::detail::capture_xml_properties_t& properties,
    std::shared_ptr<opencl::opencl_cam_generator_t<Sink>> opencl_generator)
    : sink(output), capture_counters(properties), generator(std::move(opencl_generator))
{
    // Only counters with the prefix enter the map, under the name that follows it. If two share
    // that name, the later key replaces the earlier one.
    for (const auto& [key, entry] : properties.counters) {
        const std::string_view name = entry.record.common.counter_name;
        if (name.starts_with(vosk_counter_prefix)) {
            name_map.insert_or_assign(std::string(name.substr(vosk_counter_prefix.size())), key);
        }
    }
}

template <class Sink>
bool wunex_packet_consumer_impl_t<Sink>::consume(const encapsulation::packet_header_t& header,
                                                 std::span<const std::byte> payload)
{
    // A header that fails these checks costs only its own packet: the result is the discard flag
    // as it stands.
    if (header.reserved != 0
        || (!encapsulation::has_whole_word_length(header.identifier())
            && header.length >= encapsulation::reserved_length_limit)) {
        return visitor_.discard;
    }
    const std::uint32_t family = header.family_bits();
    if (family == huge_family) {
        // Image and hardware counter packets must have no other bits in the upper field and come
        // on stream 0; others of these families are skipped without a warning.
        if (header.upper == huge_family << 10 && header.stream_id == 0) {
            image(header, payload);
        }
    } else if (family == hw_counter_family) {
        if (header.upper == hw_counter_family << 10 && header.stream_id == 0) {
            hw_counters(header, payload);
        }
    } else if (family == timeline_family) {
        timeline(header, payload);
    } else if (family == control_family) {
        if (header.upper == stream_header_id) {
            stream_header(header, payload);
        } else if (header.upper == counter_names_id) {
            counter_names(header, payload);
        }
    }
    return visitor_.discard;
}

template <class Sink>
void wunex_packet_consumer_impl_t<Sink>::stream_header(const encapsulation::packet_header_t& header,
                                                       std::span<const std::byte> payload)
{
    const std::optional<encapsulation::stream_header_t> record = encapsulation::decode_stream_header(header, payload);
    if (!record) {
        return;
    }
    // Both values are stored even if the check below refuses the stream. The activity parser and
    // the slots take the header's values when they are created, so a later header does not reach
    // existing ones.
    visitor_.order = record->order;
    visitor_.thread_id_word = record->thread_id_word;
    const encapsulation::stream_compatibility_t outcome = encapsulation::check_stream_compatibility(*record);
    if (outcome.accepted) {
        visitor_.compatibility_word = outcome.canonical;
        return;
    }
    // An accepted header later on returns without clearing this flag, so the refusal holds.
    visitor_.discard = true;
    protocol_error("Discarding Vosk Paskel data, the highest supported compatibility tiebreak is "
                   + std::to_string(outcome.supported) + " but received " + std::to_string(outcome.received)
                   + ". To resolve, please upgrade to the latest version of Corvane.");
}

template <class Sink>
void wunex_packet_consumer_impl_t<Sink>::counter_names(const encapsulation::packet_header_t& header,
                                                       std::span<const std::byte> payload)
{
    for (const auto& [id, name] : encapsulation::decode_counter_names_packet(header, payload)) {
        // An unknown name leaves what the id stood for before.
        if (const auto it = visitor_.name_map.find(name); it != visitor_.name_map.end()) {
            // Replacing the entry also clears seen, so the next value of a renamed id counts as a
            // first value again and goes out as 0.
            visitor_.counter_map.insert_or_assign(id, typename vosk_uds_wunex_packet_visitor_t<Sink>::counter_t{
                                                          false, it->second, 2});
        }
    }
}

template <class Sink>
void wunex_packet_consumer_impl_t<Sink>::hw_counters(const encapsulation::packet_header_t& header,
                                                     std::span<const std::byte> payload)
{
    const std::optional<encapsulation::hw_counter_packet_t> packet =
        encapsulation::decode_hw_counter_packet(header, payload);
    if (!packet) {
        return;
    }
    for (const auto& [id, raw_value] : packet->values) {
        const auto it = visitor_.counter_map.find(id);
        // An id that no known name has claimed gives neither an event nor a time, in both passes
        // alike.
        if (it == visitor_.counter_map.end()) {
            continue;
        }
        // The driver's counters start wherever the hardware stood: the first value is the base.
        const std::int64_t value = it->second.seen ? std::int64_t{static_cast<std::int32_t>(raw_value)} : 0;
        // Set only after the value is chosen: a first raw 500 goes out as 0, a following 20 as 20.
        // Raw values are read as signed, so a later 0xFFFFFFFF becomes -1 before the cast to 64
        // bits unsigned.
        it->second.seen = true;
        if constexpr (is_pass_two<Sink>) {
            visitor_.sink.push(visitor_.sink.map(channel_time(packet->timestamp)),
                               pass_two::counter_event_t<pass_two::task_id_t>{
                                   std::nullopt, pass_two::task_id_t{0, false, visitor_.thread_id_word},
                                   pass_two::capture_counter_key_t{it->second.key}, static_cast<std::uint64_t>(value)});
        } else {
            visitor_.sink.extend(channel_time(packet->timestamp));
        }
    }
}

template <class Sink>
void wunex_packet_consumer_impl_t<Sink>::image(const encapsulation::packet_header_t& header,
                                               std::span<const std::byte> payload)
{
    const std::optional<encapsulation::huge_packet_t> packet = encapsulation::decode_huge_packet(header, payload);
    if (!packet) {
        return;
    }
    // The packet is decoded in pass one too, so one that fails to decode widens no bounds, just as
    // it gives no event in pass two.
    if constexpr (is_pass_two<Sink>) {
        visitor_.sink.push(visitor_.sink.map(channel_time(packet->timestamp)),
                           pass_two::annotation_visual_event_t<pass_two::task_id_t>{
                               pass_two::task_id_t{0, false, visitor_.thread_id_word}, std::string(),
                               encapsulation::make_gpu1_blob(*packet)});
    } else {
        visitor_.sink.extend(channel_time(packet->timestamp));
    }
}

template <class Sink>
void wunex_packet_consumer_impl_t<Sink>::timeline(const encapsulation::packet_header_t& header,
                                                  std::span<const std::byte> payload)
{
    const auto packet_class = static_cast<std::uint32_t>(header.packet_class());
    const auto type = static_cast<std::uint32_t>(header.type());
    // Past this check class and stream are each 0 or 1, so the slot index stays within 0 to 3;
    // class 1 on stream 0 gives 2.
    if (packet_class > 1 || type > 2 || header.stream_id > 1) {
        protocol_error("Discarding unrecognized Vosk Paskel streams");
        return;
    }
    // All types of one class and stream share the slot.
    std::unique_ptr<vosk_uds_swtrace_protocol_t<Sink>>& slot = visitor_.timeline_slots[packet_class * 2 + header.stream_id];
    if (slot == nullptr) {
        // One activity parser serves all the slots, built with the thread id word known when the
        // first slot opens.
        if (visitor_.activity_parser == nullptr) {
            visitor_.activity_parser = std::make_shared<vosk_uds_paskel_activity_parser_t<Sink>>(
                visitor_.sink, visitor_.thread_id_word, visitor_.capture_counters);
        }
        if (packet_class == 0) {
            // Class 0 carries the user-space driver's timeline on stream 0, the kernel's on 1.
            if (header.stream_id == 0) {
                visitor_.activity_parser->processor().set_dwelk_seen();
            } else {
                visitor_.activity_parser->processor().set_kvorn_seen();
            }
        }
        // The version is what remains above the low 22 bits: a compatibility word of 0x00800000
        // gives 2, which also switches the generator, if there is one, to the new argument order.
        const std::uint32_t mapping_version = visitor_.compatibility_word >> 22;
        slot = std::make_unique<vosk_uds_swtrace_protocol_t<Sink>>(mapping_version, visitor_.sink,
                                                                   visitor_.activity_parser, visitor_.generator);
        if (visitor_.generator != nullptr) {
            visitor_.generator->new_argument_order = mapping_version > 1;
        }
    }
    slot->consume(payload.data(), payload.size());
}

template <class Sink>
void wunex_packet_consumer_impl_t<Sink>::protocol_error(std::string text)
{
    // The warning carries no time, so pass one has no bounds to widen for it and marks untimed
    // output instead; the text is used in pass two only.
    if constexpr (is_pass_two<Sink>) {
        visitor_.sink.add_warning(analysis::warning_t{"Protocol Error", analysis::warning_category_t::pellux_protocol,
                                                      analysis::warning_severity_t::high, std::move(text)});
    } else {
        visitor_.sink.set_untimed_output();
    }
}

template struct vosk_uds_wunex_packet_visitor_t<pass_one_sink_t>;
template struct vosk_uds_wunex_packet_visitor_t<pass_two_sink_t>;
template class wunex_packet_consumer_impl_t<pass_one_sink_t>;
template class wunex_packet_consumer_impl_t<pass_two_sink_t>;

}
