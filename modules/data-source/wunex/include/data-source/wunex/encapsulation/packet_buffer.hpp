#pragma once

#include "core/byte_order.hpp"
#include "data-source/wunex/encapsulation/header.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace corvane::ds::wunex::encapsulation {

/// What the packet buffer hands each complete packet to.
class wunex_packet_consumer_t {
public:
    virtual ~wunex_packet_consumer_t() = default;

    /// The order in which the next packet header is read.
    [[nodiscard]] virtual byte_order_t byte_order() const = 0;

    /// One packet with exactly its payload; true when the rest of the stream must be dropped.
    virtual bool consume(const packet_header_t& header, std::span<const std::byte> payload) = 0;
};

/// Cuts an encapsulated stream into packets across frame boundaries. Complete packets are handed
/// on from the frame's own bytes; only an incomplete tail is kept, so the kept bytes grow with
/// what arrived and never with a length read off the stream.
class packet_buffer_t {
public:
    /// Hands every packet that the kept and the new bytes complete to the consumer, in order,
    /// and keeps the incomplete rest. Once a consumer asked to drop the stream, does nothing.
    /// A sequence-numbered packet whose 24-bit length cannot hold the sequence number is the
    /// assertion failure "(length & length_mask) >= seqno_size_bytes".
    void push(std::span<const std::byte> data, wunex_packet_consumer_t& consumer);

    [[nodiscard]] bool stopped() const noexcept { return is_stopped; }
    /// The bytes of the incomplete packet kept for the next push.
    [[nodiscard]] std::size_t kept_size() const noexcept { return kept.size(); }

private:
    /// Hands on the complete packets at the front of bytes; the number of bytes they take.
    std::size_t decode(std::span<const std::byte> bytes, wunex_packet_consumer_t& consumer);

    std::vector<std::byte> kept;
    bool is_stopped = false;
};

}
