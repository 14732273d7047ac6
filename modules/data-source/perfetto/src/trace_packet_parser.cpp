/*
 * Cuts a byte stream into length-delimited packets, wherever the chunks happen to be split.
 * parse_next steps through field header, length and payload and returns at the first complete
 * packet, together with the bytes it has not read. An unfinished packet is kept in the members
 * between calls, so the caller passes the unread rest in again before any newer bytes.
 */
#include "data-source/perfetto/trace_packet_parser.hpp"

#include "core/codec_error.hpp"

#include <algorithm>

namespace corvane::ds::perfetto {

namespace {

/// Field 1 (packet), length-delimited.
constexpr std::byte packet_field_header{0x0A};
/// The decoder takes sizes that fit an int.
constexpr std::uint64_t longest_packet = 0x7fffffff;
/// Five 7-bit groups hold every length up to the longest packet; a sixth cannot be meant.
constexpr std::uint32_t last_length_shift = 28;

[[noreturn]] void refuse(const char* context)
{
    throw codec_exception_t(codec_error_t::invalid_perfetto_trace, context);
}

}

trace_packet_parser_t::result_t trace_packet_parser_t::parse_next(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        switch (state_) {
        case state_t::field_header:
            if (bytes.front() != packet_field_header) {
                refuse("invalid field header byte");
            }
            bytes = bytes.subspan(1);
            length_ = 0;
            shift_ = 0;
            state_ = state_t::length;
            break;
        case state_t::length: {
            const auto byte = std::to_integer<std::uint64_t>(bytes.front());
            bytes = bytes.subspan(1);
            // The lowest group comes first: bytes 0xAC 0x02 give 0x2C, then 2 << 7 is added, which
            // makes 300.
            length_ |= (byte & 0x7F) << shift_;
            const bool more = (byte & 0x80) != 0;
            if ((more && shift_ == last_length_shift) || length_ > longest_packet) {
                refuse("invalid packet length");
            }
            shift_ += 7;
            if (more) {
                break;
            }
            state_ = state_t::payload;
            buffer_.clear();
            // An empty packet must be returned here, because with no bytes left the loop would end
            // before the payload state ran.
            if (length_ == 0) {
                return {bytes, parse_packet({})};
            }
            break;
        }
        case state_t::payload: {
            // A payload that lies whole in this chunk is decoded in place, without a copy through
            // buffer_.
            if (buffer_.empty() && bytes.size() >= length_) {
                const auto size = static_cast<std::size_t>(length_);
                auto packet = parse_packet(bytes.first(size));
                return {bytes.subspan(size), std::move(packet)};
            }
            const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length_));
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            // From here length_ counts the payload bytes still to come.
            length_ -= taken;
            if (length_ == 0) {
                auto packet = parse_packet(buffer_);
                buffer_.clear();
                return {bytes, std::move(packet)};
            }
            break;
        }
        }
    }
    return {bytes, std::nullopt};
}

trace_packet_t trace_packet_parser_t::parse_packet(std::span<const std::byte> bytes)
{
    trace_packet_t packet = decode_trace_packet(bytes);
    // Empty, in-place and buffered packets all pass here, so the next byte is read as a field
    // header.
    state_ = state_t::field_header;
    return packet;
}

}
