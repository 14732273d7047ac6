#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::test {

/// What one record says about its sampled operation; the packets of unset fields are left out.
struct spe_record_fields_t {
    std::uint64_t pc = 0;
    /// COUNTER packets 0 (total), 1 (issue) and 2 (translation latency).
    std::optional<std::uint16_t> total_latency;
    std::optional<std::uint16_t> issue_latency;
    std::optional<std::uint16_t> translation_latency;
    std::optional<std::uint64_t> events;
    std::optional<std::uint16_t> data_source;
    /// OPERATION TYPE: 0 other, 1 load/store, 2 branch; the subclass byte is its payload.
    unsigned operation_class = 1;
    std::uint8_t subclass = 0;
    /// A CONTEXT packet (CONTEXTIDR_EL1) when not 0.
    std::uint32_t context_id = 0;
};

/// Builds an SPE AUX byte stream packet by packet in the published packet format: normal headers
/// with their payload sizes in bits 5-4, extended headers (prefix 0x20-0x23) for counter and
/// address indexes from 8, little-endian payloads. A record ends with end() or timestamp().
class spe_packet_builder_t {
public:
    /// PADDING (0x00).
    spe_packet_builder_t& padding(std::size_t count = 1);
    /// END (0x01).
    spe_packet_builder_t& end();
    /// TIMESTAMP (0x71) with the timer count; ends the record.
    spe_packet_builder_t& timestamp(std::uint64_t count);
    /// CONTEXT, index 0 (CONTEXTIDR_EL1) or 1 (CONTEXTIDR_EL2); 2 and 3 are reserved.
    spe_packet_builder_t& context(std::uint32_t id, unsigned index = 0);
    /// ADDRESS of an index 0-31: 0 the instruction address (bits 56-63 its flags), 2 a data address.
    spe_packet_builder_t& address(std::uint64_t value, unsigned index = 0);
    /// COUNTER of an index 0-31 with a 16-bit value.
    spe_packet_builder_t& counter(unsigned index, std::uint16_t value);
    /// EVENTS in 1, 2, 4 or 8 bytes.
    spe_packet_builder_t& events(std::uint64_t bits, unsigned bytes = 2);
    /// DATA SOURCE in 1 or 2 bytes.
    spe_packet_builder_t& data_source(std::uint16_t source, unsigned bytes = 2);
    /// OPERATION TYPE of a class 0-3 (3 is reserved) and its subclass byte.
    spe_packet_builder_t& operation(unsigned operation_class, std::uint8_t subclass);
    /// Bytes as they are, for malformed streams.
    spe_packet_builder_t& raw(const std::string& bytes);

    /// One complete record of the fields, in the order pc, counters, events, data source,
    /// operation, context, then the timestamp that ends it.
    spe_packet_builder_t& record(const spe_record_fields_t& fields, std::uint64_t count);
    /// One complete record: a pc, a counter 0 (total latency), events, a load operation, a
    /// context id when not 0, and the timestamp.
    spe_packet_builder_t& sample(std::uint64_t pc, std::uint64_t count, std::uint32_t context_id = 0,
                                 std::uint16_t latency = 8, std::uint64_t event_bits = 0x02);

    const std::string& bytes() const noexcept { return bytes_; }

private:
    spe_packet_builder_t& header_and_payload(std::uint8_t header, std::uint64_t payload, unsigned bytes);
    spe_packet_builder_t& payload(std::uint64_t value, unsigned bytes);
    /// An extended prefix for indexes 8-31 of counters and addresses.
    void indexed_header(std::uint8_t base, unsigned index);

    std::string bytes_;
};

}
