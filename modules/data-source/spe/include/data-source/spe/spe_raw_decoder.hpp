#pragma once

#include "data-source/spe/spe_packet.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace corvane::ds::spe {

/// A processor that declares `static constexpr bool ignores_padding = true`: padding packets
/// change nothing for it, so the decoder steps over them without handing them on.
template <class Processor>
concept padding_ignoring_processor = requires { requires Processor::ignores_padding; };

/// Cuts an SPE byte stream into packets and hands each to the processor's
/// `bool process_packet(const spe_packet_t&)`, which says when a record completed. The stream may
/// be fed in spans split anywhere: a payload that lies whole inside a span is read at once, one
/// that straddles two spans is assembled byte by byte across calls.
template <class Processor>
class spe_raw_decoder_t {
public:
    struct feed_result_t {
        /// Bytes of the span used, up to the last byte of a completed record or the whole span.
        std::size_t consumed = 0;
        bool record_completed = false;
    };

    explicit spe_raw_decoder_t(Processor& processor) noexcept : processor_(processor) {}

    /// Feeds bytes until a packet completes a record or the span ends. A second extended prefix
    /// is codec error 23.
    feed_result_t feed(std::span<const std::byte> bytes)
    {
        const std::size_t n = bytes.size();
        std::size_t i = 0;
        const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
        const auto little_endian = [&](std::size_t from, unsigned count) {
            std::uint64_t value = 0;
            for (unsigned k = 0; k < count; ++k) {
                value |= std::uint64_t{at(from + k)} << (8 * k);
            }
            return value;
        };
        while (i < n) {
            // While the longest packet (prefix, header and eight payload bytes) fits in what is
            // left, a packet is cut at once instead of byte by byte through the states.
            if (state_ == 0 && n - i >= max_packet_size) {
                std::uint8_t h = at(i);
                if (steps_over(h)) {
                    i = skip_padding(bytes, i + 1);
                    continue;
                }
                packet_.header = h;
                ++i;
                if (h >= 0x20 && h <= 0x3F) {
                    packet_.header_type = spe_header_type_t::extended;
                    h = at(i);
                    packet_.second_header = h;
                    ++i;
                    if (h >= 0x20 && h <= 0x3F) {
                        throw codec_exception_t(codec_error_t::invalid_spe_byte_sequence);
                    }
                }
                if (h > 0x1F) {
                    const unsigned size_bits = (h >> 4) & 3;
                    const unsigned size = 1u << size_bits;
                    packet_.payload_type = payload_types[size_bits];
                    // Eight bytes are there to read: one word, masked to the payload.
                    std::uint64_t word = 0;
                    if constexpr (std::endian::native == std::endian::little) {
                        std::memcpy(&word, bytes.data() + i, sizeof word);
                    }
                    else {
                        word = little_endian(i, 8);
                    }
                    packet_.payload = size == 8 ? word : word & ((std::uint64_t{1} << (8 * size)) - 1);
                    i += size;
                }
                const bool completed = processor_.process_packet(packet_);
                packet_ = spe_packet_t{};
                if (completed) {
                    return {i, true};
                }
                continue;
            }
            const std::uint8_t b = at(i);
            switch (state_) {
            case 0:
                if (steps_over(b)) {
                    ++i;
                    break;
                }
                packet_.header = b;
                ++i;
                if (b <= 0x1F) {
                    if (dispatch()) {
                        return {i, true};
                    }
                }
                else if (b <= 0x3F) {
                    packet_.header_type = spe_header_type_t::extended;
                    state_ = 1;
                }
                else {
                    start_payload(b);
                }
                break;
            case 1:
                packet_.second_header = b;
                ++i;
                if (b <= 0x1F) {
                    if (dispatch()) {
                        return {i, true};
                    }
                }
                else if (b <= 0x3F) {
                    throw codec_exception_t(codec_error_t::invalid_spe_byte_sequence);
                }
                else {
                    start_payload(b);
                }
                break;
            case 2:
            case 4:
            case 8:
            case 16:
                // The last payload byte (states 4, 8 and 16 close a payload begun in another span).
                packet_.payload |= std::uint64_t{b} << (8 * last_byte_shift());
                ++i;
                if (dispatch()) {
                    return {i, true};
                }
                break;
            case 3:
            case 5:
            case 9: {
                const unsigned size = state_ == 3 ? 2 : state_ == 5 ? 4 : 8;
                if (size <= n - i) {
                    packet_.payload = little_endian(i, size);
                    i += size;
                    if (dispatch()) {
                        return {i, true};
                    }
                }
                else {
                    packet_.payload = b;
                    ++state_;
                    ++i;
                }
                break;
            }
            case 6:
            case 7:
            case 10:
            case 11:
            case 12:
            case 13:
            case 14:
            case 15:
                packet_.payload |= std::uint64_t{b} << (8 * (state_ < 9 ? state_ - 5 : state_ - 9));
                ++state_;
                ++i;
                break;
            default:
                CORVANE_FAIL("invalid current_state");
            }
        }
        return {n, false};
    }

    /// Forgets a packet under construction.
    void reset() noexcept
    {
        state_ = 0;
        packet_ = spe_packet_t{};
    }

private:
    static constexpr std::size_t max_packet_size = 10;
    /// By bits 5-4 of the header.
    static constexpr spe_payload_type_t payload_types[] = {spe_payload_type_t::u8, spe_payload_type_t::u16,
                                                           spe_payload_type_t::u32, spe_payload_type_t::u64};

    /// A padding header that the processor need not see.
    static constexpr bool steps_over(std::uint8_t header) noexcept
    {
        return padding_ignoring_processor<Processor> && header == 0x00;
    }

    /// The position of the first byte from i on that is not padding, or the span's end; a word
    /// at a time, since records are padded out to their size with runs of zero bytes.
    static std::size_t skip_padding(std::span<const std::byte> bytes, std::size_t i) noexcept
    {
        const std::size_t n = bytes.size();
        while (n - i >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (word != 0) {
                if constexpr (std::endian::native == std::endian::little) {
                    return i + static_cast<std::size_t>(std::countr_zero(word) / 8);
                }
                else {
                    return i + static_cast<std::size_t>(std::countl_zero(word) / 8);
                }
            }
            i += sizeof word;
        }
        while (i < n && bytes[i] == std::byte{0}) {
            ++i;
        }
        return i;
    }

    /// Bits 5-4 of the header give the payload size.
    void start_payload(std::uint8_t header) noexcept
    {
        static constexpr std::uint8_t states[] = {2, 3, 5, 9};
        const unsigned size_bits = (header >> 4) & 3;
        packet_.payload_type = payload_types[size_bits];
        state_ = states[size_bits];
    }

    /// The byte position within the payload of the byte that states 2, 4, 8 and 16 take.
    unsigned last_byte_shift() const noexcept { return state_ == 2 ? 0 : state_ == 4 ? 1 : state_ == 8 ? 3 : 7; }

    /// The packets of the byte-wise states, at most a few per span: out of line, so that the
    /// processor is inlined only into the loop that cuts whole packets.
    [[gnu::noinline]] bool dispatch()
    {
        const bool completed = processor_.process_packet(packet_);
        reset();
        return completed;
    }

    Processor& processor_;
    std::uint8_t state_ = 0;
    spe_packet_t packet_;
};

}
