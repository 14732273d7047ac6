/*
 * Encodes Arm SPE packets into one byte string that grows with each chained call. A packet with a
 * payload is a header followed by the value in little-endian order. Address and counter packets go
 * through indexed_header, as their index may need an extra byte, while the other packets with a
 * payload use header_and_payload. record strings packets together into one sample record, and
 * sample fills in the fields for a simple one.
 */
#include "test_support/capture/spe_packet_builder.hpp"

#include <stdexcept>

namespace corvane::test {
namespace {

/// Bits 5-4 of a header give its payload size.
std::uint8_t size_bits(unsigned bytes)
{
    // The two bits hold the base-two logarithm of the size: 8 bytes give 3, which in place is
    // 0x30.
    switch (bytes) {
    case 1:
        return 0x00;
    case 2:
        return 0x10;
    case 4:
        return 0x20;
    case 8:
        return 0x30;
    default:
        throw std::invalid_argument("SPE payloads are 1, 2, 4 or 8 bytes");
    }
}

}

spe_packet_builder_t& spe_packet_builder_t::payload(std::uint64_t value, unsigned bytes)
{
    // Bits of value above the given size are dropped: 0x1234 in one byte leaves 0x34.
    for (unsigned i = 0; i < bytes; ++i) {
        bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return *this;
}

spe_packet_builder_t& spe_packet_builder_t::header_and_payload(std::uint8_t header, std::uint64_t value, unsigned bytes)
{
    bytes_.push_back(static_cast<char>(header));
    return payload(value, bytes);
}

void spe_packet_builder_t::indexed_header(std::uint8_t base, unsigned index)
{
    if (index > 31) {
        throw std::invalid_argument("SPE counter and address indexes are 0 to 31");
    }
    // The header has room for three index bits, so the upper two go into an extended header byte
    // ahead of it. Counter 9 becomes 0x21, then 0x99.
    if (index > 7) {
        bytes_.push_back(static_cast<char>(0x20 | (index >> 3)));
    }
    bytes_.push_back(static_cast<char>(base | (index & 7)));
}

spe_packet_builder_t& spe_packet_builder_t::padding(std::size_t count)
{
    bytes_.append(count, '\0');
    return *this;
}

spe_packet_builder_t& spe_packet_builder_t::end()
{
    bytes_.push_back('\x01');
    return *this;
}

spe_packet_builder_t& spe_packet_builder_t::timestamp(std::uint64_t count)
{
    return header_and_payload(0x71, count, 8);
}

spe_packet_builder_t& spe_packet_builder_t::context(std::uint32_t id, unsigned index)
{
    // Only two index bits are kept, so 5 comes out as 1 instead of throwing as indexed_header does
    // for a large index.
    return header_and_payload(static_cast<std::uint8_t>(0x64 | (index & 3)), id, 4);
}

spe_packet_builder_t& spe_packet_builder_t::address(std::uint64_t value, unsigned index)
{
    indexed_header(0xB0, index);
    return payload(value, 8);
}

spe_packet_builder_t& spe_packet_builder_t::counter(unsigned index, std::uint16_t value)
{
    indexed_header(0x98, index);
    return payload(value, 2);
}

spe_packet_builder_t& spe_packet_builder_t::events(std::uint64_t bits, unsigned bytes)
{
    // size_bits throws on a bad size before any byte is appended. Two bytes give the header 0x52.
    return header_and_payload(static_cast<std::uint8_t>(0x42 | size_bits(bytes)), bits, bytes);
}

spe_packet_builder_t& spe_packet_builder_t::data_source(std::uint16_t source, unsigned bytes)
{
    if (bytes != 1 && bytes != 2) {
        throw std::invalid_argument("SPE data sources are 1 or 2 bytes here");
    }
    return header_and_payload(static_cast<std::uint8_t>(0x43 | size_bits(bytes)), source, bytes);
}

spe_packet_builder_t& spe_packet_builder_t::operation(unsigned operation_class, std::uint8_t subclass)
{
    return header_and_payload(static_cast<std::uint8_t>(0x48 | (operation_class & 3)), subclass, 1);
}

spe_packet_builder_t& spe_packet_builder_t::raw(const std::string& bytes)
{
    bytes_ += bytes;
    return *this;
}

spe_packet_builder_t& spe_packet_builder_t::record(const spe_record_fields_t& fields, std::uint64_t count)
{
    address(fields.pc);
    const std::optional<std::uint16_t> latencies[] = {fields.total_latency, fields.issue_latency,
                                                      fields.translation_latency};
    // The array position is the counter index, so an unset latency leaves out its packet without
    // shifting the others.
    for (unsigned index = 0; index < 3; ++index) {
        if (latencies[index]) {
            counter(index, *latencies[index]);
        }
    }
    if (fields.events) {
        // Bits from 16 on (empty predicate at 18) need the wider payloads.
        const std::uint64_t bits = *fields.events;
        // Two bytes is the smallest size used here: 0xFFFF takes 2, 0x10000 takes 4, and anything
        // beyond 32 bits takes 8.
        events(bits, bits <= 0xFFFF ? 2 : bits <= 0xFFFF'FFFF ? 4 : 8);
    }
    if (fields.data_source) {
        data_source(*fields.data_source);
    }
    operation(fields.operation_class, fields.subclass);
    // Zero means no context packet here; a test that needs context 0 has to call context itself.
    if (fields.context_id != 0) {
        context(fields.context_id);
    }
    // The timestamp must stay last, because it closes an SPE record and later packets count
    // towards the next one.
    return timestamp(count);
}

spe_packet_builder_t& spe_packet_builder_t::sample(std::uint64_t pc, std::uint64_t count, std::uint32_t context_id,
                                                   std::uint16_t latency, std::uint64_t event_bits)
{
    spe_record_fields_t fields;
    fields.pc = pc;
    fields.total_latency = latency;
    fields.events = event_bits;
    fields.context_id = context_id;
    return record(fields, count);
}

}
