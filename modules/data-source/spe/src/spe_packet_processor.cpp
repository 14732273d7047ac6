/*
 * Turns packets the processor cannot accept into codec exceptions, one kind for a payload size
 * that does not fit the header and one for a reserved value. Local helpers spell out the payload
 * type and header bytes for the message. Both methods end by throwing on every path, so control
 * does not return to their callers.
 */
#include "data-source/spe/spe_packet_processor.hpp"

#include "core/codec_error.hpp"

#include <cstdio>
#include <string>

namespace corvane::ds::spe {
namespace {

const char* payload_name(spe_payload_type_t type)
{
    switch (type) {
    case spe_payload_type_t::none:
        return "none";
    case spe_payload_type_t::u8:
        return "u8";
    case spe_payload_type_t::u16:
        return "u16";
    case spe_payload_type_t::u32:
        return "u32";
    case spe_payload_type_t::u64:
        return "u64";
    }
    // Reached only by a value outside the enumerators, as the switch has no default.
    return "unknown";
}

std::string hex(std::uint8_t byte)
{
    // The longest text, "0xff", takes five bytes with its terminator; nothing pads it, so 5 gives
    // "0x5".
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(byte));
    return text;
}

}

void spe_packet_processor_t::fail_size(const spe_packet_t& packet)
{
    if (packet.header_type == spe_header_type_t::normal) {
        throw codec_exception_t(codec_error_t::invalid_spe_byte_sequence,
                                "Unexpected packet size for normal header " + hex(packet.header) + ": "
                                    + payload_name(packet.payload_type));
    }
    throw codec_exception_t(codec_error_t::invalid_spe_byte_sequence,
                            "Unexpected packet size for extended header " + hex(packet.header) + "+"
                                + hex(packet.second_header) + ": " + payload_name(packet.payload_type));
}

void spe_packet_processor_t::reserved(const char* what)
{
    throw codec_exception_t(codec_error_t::reserved_spe_value, what);
}

}
