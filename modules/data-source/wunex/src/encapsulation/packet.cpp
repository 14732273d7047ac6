/*
 * Decodes the packets of an encapsulated Vosk stream: the stream header, the counter names, the
 * hardware counter samples and the huge packets that carry an image. The stream header comes
 * first, since its data settles the byte order, and the other decoders read in the order given by
 * their packet header. check_stream_compatibility then judges the words found in the stream
 * header, and make_gpu1_blob repacks a decoded huge packet in a little-endian layout of its own. A
 * declared length beyond the data at hand fails a check, and empty packets give no result or no
 * names.
 */
#include "data-source/wunex/encapsulation/packet.hpp"

#include "core/assertion_failure.hpp"
#include "core/span_utils.hpp"

#include <algorithm>

namespace corvane::ds::wunex::encapsulation {
namespace {

/// The letters "vosk" as a 32-bit value: a big-endian stream writes "v" first.
constexpr std::uint32_t stream_magic = 0x766F736Bu;
// Three 32-bit words: the magic, a length and the thread id word. The offset table follows them.
constexpr std::size_t stream_header_fixed_size = 12;
// A 16-bit id and the 32-bit length of the name that follows.
constexpr std::size_t counter_name_record_size = 6;
// A 16-bit counter id and its 32-bit value.
constexpr std::size_t hw_counter_record_size = 6;
// One 64-bit number and six 32-bit ones: 8 + 6 * 4 = 32 bytes ahead of the image.
constexpr std::size_t image_header_size = 32;

/// The offset-table entries that locate 32-bit words.
constexpr std::size_t compatibility_entry = 3;
constexpr std::size_t version_a_entry = 5;
constexpr std::size_t version_b_entry = 6;

constexpr std::uint32_t swap_bytes(std::uint32_t value) noexcept
{
    // For example, 0x11223344 becomes 0x11 | 0x2200 | 0x330000 | 0x44000000 = 0x44332211.
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

constexpr const char* invalid_vosk_data = "Invalid Vosk encapsulated data";

/// The header as a reader in the other byte order would have read it.
packet_header_t swapped_header(const packet_header_t& read_header, byte_order_t order)
{
    const std::uint32_t identifier = read_header.identifier();
    const std::uint32_t length = read_header.length;
    const std::uint32_t ridentifier = swap_bytes(identifier);
    const std::uint32_t rlength = swap_bytes(length);
    // Both readings must agree on whether the packet has a sequence number.
    CORVANE_CHECK(encapsulation::is_sequence_numbered(identifier, length) ==
                  encapsulation::is_sequence_numbered(ridentifier, rlength));
    // Only the upper half of the swapped identifier and the swapped length are carried over; the
    // other fields are set to 0.
    return packet_header_t{order, static_cast<std::uint16_t>(ridentifier >> 16), 0, 0, rlength, 0};
}

/// The data of a packet whose length may count a sequence number.
std::span<const std::byte> packet_data(const packet_header_t& header, std::span<const std::byte> data)
{
    // data_length() may be less than the length field, and data may run on past this packet, so
    // the view is cut to exactly this size.
    const std::uint32_t data_length = header.data_length();
    CORVANE_CHECK(data_length <= data.size());
    return data.first(data_length);
}

}

std::optional<stream_header_t> decode_stream_header(const packet_header_t& read_header,
                                                    std::span<const std::byte> data)
{
    if (read_header.length == 0) {
        return std::nullopt;
    }
    // Any first byte other than "v" counts as little-endian; data that is neither then fails the
    // comparison with the magic below.
    const byte_order_t order = !data.empty() && static_cast<char>(data[0]) == 'v' ? byte_order_t::big_endian
                                                                                 : byte_order_t::little_endian;
    // The header was read before the byte order was known, so it is read anew when the data shows
    // the other order.
    const packet_header_t header = order == read_header.order ? read_header : swapped_header(read_header, order);
    CORVANE_CHECK(!header.is_sequence_numbered());
    const std::uint32_t data_length = header.length & length_mask;
    CORVANE_CHECK(data_length <= data.size());
    if (data_length < stream_header_fixed_size) {
        CORVANE_FAIL(invalid_vosk_data);
    }
    const std::span<const std::byte> base_data_sv = data.first(data_length);
    if (read_u32(order, base_data_sv, 0) != stream_magic || read_u32(order, base_data_sv, 4) > length_mask) {
        CORVANE_FAIL(invalid_vosk_data);
    }
    stream_header_t result;
    result.header = header;
    result.order = order;
    result.thread_id_word = read_u32(order, base_data_sv, 8);
    std::size_t entry = 0;
    // Offsets count from the start of the data, fixed words included. Entry 3 stands at byte 24,
    // entry 5 at 32 and entry 6 at 36. The table ends at an offset of 0 or when fewer than 4 bytes
    // remain; words whose entries are not reached keep their default.
    for (std::size_t position = stream_header_fixed_size; base_data_sv.size() - position >= 4; position += 4, ++entry) {
        const std::uint32_t offset = read_u32(order, base_data_sv, position);
        CORVANE_CHECK(offset <= base_data_sv.size());
        if (offset == 0) {
            break;
        }
        if (entry != compatibility_entry && entry != version_a_entry && entry != version_b_entry) {
            // The texts (and any later entry) say nothing this build uses.
            continue;
        }
        // The offset was checked against the size above, so the subtraction cannot wrap; a whole
        // word must still fit behind it.
        if (base_data_sv.size() - offset < 4) {
            CORVANE_FAIL(invalid_vosk_data);
        }
        const std::uint32_t word = read_u32(order, base_data_sv, offset);
        (entry == compatibility_entry ? result.compatibility
                                      : entry == version_a_entry ? result.version_a : result.version_b) = word;
    }
    return result;
}

stream_compatibility_t check_stream_compatibility(const stream_header_t& header) noexcept
{
    constexpr std::uint32_t supported_compatibility = 5;
    constexpr std::uint32_t supported_version = 1;
    const std::uint32_t c = header.compatibility;
    std::uint32_t canonical = 0;
    // Small values are plain numbers and are moved to the upper ten bits, where the packed form
    // keeps its major number: 3 becomes 0xC00000. A packed value must have 5 there, which means
    // 0x1400000 to 0x17FFFFF, and is kept as it is.
    if (c <= 4) {
        canonical = c << 22;
    } else if ((c >> 22) == supported_compatibility) {
        canonical = c;
    } else {
        return {false, 0, supported_compatibility, c};
    }
    // Both version words must have 1 in their upper ten bits, whatever the lower 22 hold. The
    // first that differs is returned with the number expected and the one found.
    for (const std::uint32_t version : {header.version_a, header.version_b}) {
        if ((version >> 22) != supported_version) {
            return {false, 0, supported_version, version >> 22};
        }
    }
    return {true, canonical, 0, 0};
}

counter_names_t decode_counter_names_packet(const packet_header_t& header, std::span<const std::byte> data)
{
    std::span<const std::byte> rest = packet_data(header, data);
    const byte_order_t order = header.order;
    counter_names_t names;
    // Names have no padding between them, and leftover bytes too few for an id and a length are
    // ignored.
    while (rest.size() >= counter_name_record_size) {
        const std::uint16_t id = read_u16(order, rest, 0);
        const std::uint32_t length = read_u32(order, rest, 2);
        rest = span_utils::drop_front(rest, counter_name_record_size);
        const std::span<const std::byte> name = rest.first(std::min<std::size_t>(length, rest.size()));
        rest = span_utils::drop_front(rest, length);
        // The length counts the name's final byte.
        const std::size_t name_size = length == 0 ? 0 : name.size() - 1;
        // A repeated id keeps its last name.
        names.insert_or_assign(id, std::string(reinterpret_cast<const char*>(name.data()), name_size));
    }
    return names;
}

std::optional<hw_counter_packet_t> decode_hw_counter_packet(const packet_header_t& header,
                                                           std::span<const std::byte> data)
{
    if (header.data_length() == 0) {
        return std::nullopt;
    }
    std::span<const std::byte> rest = packet_data(header, data);
    // The 64-bit timestamp is required, but a packet with no records after it is valid and gives
    // an empty list.
    if (rest.size() < 8) {
        CORVANE_FAIL(invalid_vosk_data);
    }
    const byte_order_t order = header.order;
    hw_counter_packet_t packet;
    packet.timestamp = read_u64(order, rest, 0);
    rest = rest.subspan(8);
    packet.values.reserve(rest.size() / hw_counter_record_size);
    // A tail shorter than one record is ignored.
    for (; rest.size() >= hw_counter_record_size; rest = rest.subspan(hw_counter_record_size)) {
        packet.values.emplace_back(read_u16(order, rest, 0), read_u32(order, rest, 2));
    }
    // Ascending ids, the last value of a repeated id.
    std::stable_sort(packet.values.begin(), packet.values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The stable sort keeps equal ids in arrival order, so the last of each run is the latest
    // value. The records (3,10), (1,20), (3,30) sort to (1,20), (3,10), (3,30) and leave (1,20),
    // (3,30). kept never overtakes it, so no unread record is overwritten.
    auto kept = packet.values.begin();
    for (auto it = packet.values.begin(); it != packet.values.end(); ++it) {
        const auto next = std::next(it);
        if (next == packet.values.end() || next->first != it->first) {
            *kept++ = *it;
        }
    }
    packet.values.erase(kept, packet.values.end());
    return packet;
}

std::optional<huge_packet_t> decode_huge_packet(const packet_header_t& header, std::span<const std::byte> data)
{
    if (header.length == 0) {
        return std::nullopt;
    }
    // The length field is used whole here, with no allowance for a sequence number as in
    // packet_data.
    const std::uint32_t data_length = header.length;
    CORVANE_CHECK(data_length <= data.size());
    if (data_length < image_header_size) {
        CORVANE_FAIL(invalid_vosk_data);
    }
    const std::span<const std::byte> payload = data.first(data_length);
    const byte_order_t order = header.order;
    // The image is whatever follows the 32 header bytes and may be empty.
    return huge_packet_t{read_u64(order, payload, 0),  read_u32(order, payload, 8),  read_u32(order, payload, 12),
                         read_u32(order, payload, 16), read_u32(order, payload, 20), read_u32(order, payload, 24),
                         read_u32(order, payload, 28), payload.subspan(image_header_size)};
}

std::vector<std::byte> make_gpu1_blob(const huge_packet_t& packet)
{
    // Counts what follows the size field up to the image: 2 + 2 + 1 + 3 + 4 * 4 = 24. The further
    // 8 bytes reserved below are the four letters and the size field itself.
    constexpr std::uint32_t repacked_header_size = 24;
    std::vector<std::byte> blob;
    blob.reserve(8 + repacked_header_size + packet.image.size());
    // Writes the lowest width bytes of the value, least significant first, whatever byte order the
    // stream had.
    const auto put = [&blob](std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            blob.push_back(static_cast<std::byte>(value >> (8 * i)));
        }
    };
    for (const char letter : {'G', 'P', 'U', '1'}) {
        blob.push_back(static_cast<std::byte>(letter));
    }
    put(repacked_header_size, 4);
    // The two halves become separate 16-bit numbers, the upper one first: 0x00070012 is written as
    // the bytes 07 00 12 00.
    put(packet.p >> 16, 2);
    put(packet.p & 0xFFFFu, 2);
    // Only the lowest byte is kept; the three zero bytes after it fill up the 32-bit word.
    put(packet.q & 0xFFu, 1);
    put(0, 3);
    for (const std::uint32_t word : {packet.r, packet.s, packet.t, packet.u}) {
        put(word, 4);
    }
    blob.insert(blob.end(), packet.image.begin(), packet.image.end());
    return blob;
}

}
