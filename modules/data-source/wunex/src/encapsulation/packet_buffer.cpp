/*
 * Cuts a byte stream that arrives in chunks of any size into whole packets and hands each one to a
 * consumer. push gives decode either the caller's bytes directly or, when an unfinished packet is
 * pending, those bytes appended to kept. decode reports how much it used, and the rest waits in
 * kept for the next push. Once the consumer asks to stop, is_stopped makes later pushes do
 * nothing.
 */
#include "data-source/wunex/encapsulation/packet_buffer.hpp"

#include "core/assertion_failure.hpp"

#include <cstdint>
#include <iterator>

namespace corvane::ds::wunex::encapsulation {
namespace {

constexpr std::size_t plain_header_size = 8;
constexpr std::size_t numbered_header_size = 12;

}

void packet_buffer_t::push(std::span<const std::byte> data, wunex_packet_consumer_t& consumer)
{
    if (is_stopped) {
        return;
    }
    if (kept.empty()) {
        // The common case: the frame starts on a packet boundary and is decoded in place.
        const std::size_t used = decode(data, consumer);
        if (!is_stopped && used < data.size()) {
            kept.assign(data.begin() + static_cast<std::ptrdiff_t>(used), data.end());
        }
        return;
    }
    kept.insert(kept.end(), data.begin(), data.end());
    const std::size_t used = decode(kept, consumer);
    if (is_stopped) {
        kept = {};
        return;
    }
    // Erasing waits until decode has returned, because the payload spans given to the consumer
    // point into kept.
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(used));
}

std::size_t packet_buffer_t::decode(std::span<const std::byte> bytes, wunex_packet_consumer_t& consumer)
{
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::span<const std::byte> rest = bytes.subspan(offset);
        if (rest.size() < plain_header_size) {
            break;
        }
        // Asked anew for each packet, so an order that changes while one packet is consumed
        // applies to the next.
        const byte_order_t order = consumer.byte_order();
        const std::uint32_t identifier = read_u32(order, rest, 0);
        const std::uint32_t length = read_u32(order, rest, 4);
        std::size_t header_size = plain_header_size;
        std::uint64_t payload_length = 0;
        std::uint32_t sequence_number = 0;
        if (is_sequence_numbered(identifier, length)) {
            if (rest.size() < numbered_header_size) {
                break;
            }
            // The length of a numbered packet includes its sequence number, so a smaller value
            // would wrap to a huge unsigned payload length below.
            CORVANE_CHECK((length & length_mask) >= seqno_size_bytes);
            sequence_number = read_u32(order, rest, 8);
            header_size = numbered_header_size;
            payload_length = (length & length_mask) - seqno_size_bytes;
        } else {
            payload_length = has_whole_word_length(identifier) ? length : (length & length_mask);
        }
        // The header is known to fit, so the subtraction cannot wrap. With 20 bytes left, a plain
        // header and a payload of 16, 12 < 16 ends the loop and the 20 bytes stay unused.
        if (rest.size() - header_size < payload_length) {
            break;
        }
        // An identifier of 0x11223344 splits into 0x1122, 0x33 and 0x44; length is passed on
        // unmasked.
        const packet_header_t header{order,
                                     static_cast<std::uint16_t>(identifier >> 16),
                                     static_cast<std::uint8_t>(identifier >> 8),
                                     static_cast<std::uint8_t>(identifier),
                                     length,
                                     sequence_number};
        const std::size_t payload_size = static_cast<std::size_t>(payload_length);
        const bool stop = consumer.consume(header, rest.subspan(header_size, payload_size));
        offset += header_size + payload_size;
        if (stop) {
            is_stopped = true;
            return bytes.size();
        }
    }
    return offset;
}

}
