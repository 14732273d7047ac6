#pragma once

#include "data-source/spe/spe_packet.hpp"
#include "data-source/spe/spe_record_builder.hpp"

#include "core/assertion_failure.hpp"

#include <cstdint>
#include <optional>

namespace corvane::ds::spe {

/// Classifies each packet by its header and payload size, keeps the fields the reports use,
/// skips the kinds they do not, and rejects reserved values: codec error 31 ("unexpected
/// operation type class", "unexpected context index", "unexpected counter packet", "unexpected
/// address packet"); a known kind with another payload size is codec error 23.
///
/// Inline, so that the decoder's byte loop takes every packet without a call; only the failures
/// leave the header.
class spe_packet_processor_t {
public:
    /// Padding is only checked for its size, which a lone 0x00 header always has: the decoder
    /// may step over it.
    static constexpr bool ignores_padding = true;

    /// Records go into output as they complete.
    explicit spe_packet_processor_t(std::optional<spe_record_t>& output) noexcept : builder_(output) {}

    /// True when the packet ended the record (END or TIMESTAMP), whether or not it had content.
    /// Always inline: the decoder's loop takes every packet, and a call per packet costs it as
    /// much as the packet's work.
    [[gnu::always_inline]] bool process_packet(const spe_packet_t& packet)
    {
        switch (packet.payload_type) {
        case spe_payload_type_t::none:
        case spe_payload_type_t::u8:
        case spe_payload_type_t::u16:
        case spe_payload_type_t::u32:
        case spe_payload_type_t::u64:
            break;
        default:
            CORVANE_FAIL("unexpected spe_payload_type_t");
        }
        switch (packet.header_type) {
        case spe_header_type_t::normal:
            return process_normal(packet);
        case spe_header_type_t::extended:
            process_extended(packet);
            return false;
        }
        CORVANE_FAIL("unexpected spe_header_type_t");
    }

    /// Drops a record that is still being built.
    void reset() noexcept { builder_.reset(); }

    /// How many records went into the output slot so far.
    [[nodiscard]] std::uint64_t records_output() const noexcept { return builder_.records_output(); }

private:
    static constexpr unsigned instruction_address_index = 0;

    static bool is_counter_header(std::uint8_t h) noexcept { return h >= 0x98 && h <= 0x9F; }
    static bool is_address_header(std::uint8_t h) noexcept { return h >= 0xB0 && h <= 0xB7; }
    /// Counter indexes 3-5 and 8-15 are reserved.
    static bool counter_index_reserved(unsigned index) noexcept
    {
        return (index >= 3 && index <= 5) || (index >= 8 && index <= 15);
    }
    /// Address index 5 and 8-15 are reserved.
    static bool address_index_reserved(unsigned index) noexcept { return index == 5 || (index >= 8 && index <= 15); }

    static void expect_size(const spe_packet_t& packet, spe_payload_type_t expected)
    {
        if (packet.payload_type != expected) [[unlikely]] {
            fail_size(packet);
        }
    }
    /// Codec error 23 naming the header and the payload size it came with.
    [[noreturn]] static void fail_size(const spe_packet_t& packet);
    /// Codec error 31 with the text given.
    [[noreturn]] static void reserved(const char* what);

    [[gnu::always_inline]] bool process_normal(const spe_packet_t& packet)
    {
        const std::uint8_t h = packet.header;
        const std::uint64_t payload = packet.payload;
        switch (h) {
        case 0x00:  // padding
            expect_size(packet, spe_payload_type_t::none);
            return false;
        case 0x01:  // end
            expect_size(packet, spe_payload_type_t::none);
            builder_.finish_record();
            return true;
        case 0x42:
        case 0x52:
        case 0x62:
        case 0x72: {  // events, 1 to 8 bytes
            static constexpr spe_payload_type_t sizes[] = {spe_payload_type_t::u8, spe_payload_type_t::u16,
                                                           spe_payload_type_t::u32, spe_payload_type_t::u64};
            expect_size(packet, sizes[(h >> 4) & 3]);
            builder_.set_events(payload);
            return false;
        }
        case 0x43:
        case 0x53:  // data source, 1 or 2 bytes
            expect_size(packet, h == 0x43 ? spe_payload_type_t::u8 : spe_payload_type_t::u16);
            builder_.set_data_source(static_cast<std::uint16_t>(payload));
            return false;
        case 0x48:
        case 0x49:
        case 0x4A:
        case 0x4B:  // operation type
            expect_size(packet, spe_payload_type_t::u8);
            if ((h & 3) == 3) {
                reserved("unexpected operation type class");
            }
            builder_.set_operation(static_cast<std::uint8_t>(h & 3), static_cast<std::uint8_t>(payload));
            return false;
        case 0x64:
        case 0x65:
        case 0x66:
        case 0x67:  // context
            expect_size(packet, spe_payload_type_t::u32);
            if ((h & 3) == 0) {
                builder_.set_context_el1(static_cast<std::uint32_t>(payload));
            }
            else if ((h & 3) == 1) {
                builder_.set_context_el2(static_cast<std::uint32_t>(payload));
            }
            else {
                reserved("unexpected context index");
            }
            return false;
        case 0x71:  // timestamp
            expect_size(packet, spe_payload_type_t::u64);
            builder_.set_timestamp(payload);
            builder_.finish_record();
            return true;
        default:
            break;
        }
        if (is_counter_header(h)) {
            expect_size(packet, spe_payload_type_t::u16);
            const unsigned index = h & 7;
            if (counter_index_reserved(index)) {
                reserved("unexpected counter packet");
            }
            builder_.set_counter(static_cast<std::uint8_t>(index), static_cast<std::uint16_t>(payload));
        }
        else if (is_address_header(h)) {
            expect_size(packet, spe_payload_type_t::u64);
            const unsigned index = h & 7;
            if (address_index_reserved(index)) {
                reserved("unexpected address packet");
            }
            if (index == instruction_address_index) {
                builder_.set_pc(payload);
            }
        }
        return false;
    }

    [[gnu::always_inline]] void process_extended(const spe_packet_t& packet)
    {
        const std::uint8_t prefix = packet.header;
        const std::uint8_t second = packet.second_header;
        if (prefix < 0x20 || prefix > 0x23) {
            return;
        }
        // The prefix's bits 1-0 are bits 4-3 of the index.
        const unsigned index = ((prefix & 3u) << 3) | (second & 7u);
        if (is_counter_header(second)) {
            expect_size(packet, spe_payload_type_t::u16);
            if (counter_index_reserved(index)) {
                reserved("unexpected counter packet");
            }
            builder_.set_counter(static_cast<std::uint8_t>(index), static_cast<std::uint16_t>(packet.payload));
        }
        else if (is_address_header(second)) {
            expect_size(packet, spe_payload_type_t::u64);
            if (address_index_reserved(index)) {
                reserved("unexpected address packet");
            }
            if (index == instruction_address_index) {
                builder_.set_pc(packet.payload);
            }
        }
    }

    spe_record_builder_t builder_;
};

}
