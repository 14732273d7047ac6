/*
 * Builds a stream of wunex packets, each an identifier word, a length word, an optional sequence
 * number and a payload. The typed methods make a payload and pass it to packet(), which does the
 * framing and the length checks. Words are written in the byte order held in order_;
 * stream_header() changes it, so the packets after a header follow the order that the header
 * declares. raw() adds bytes with no framing at all.
 */
#include "test_support/capture/wunex_packet_writer.hpp"

#include "test_support/capture/external_frame_builder.hpp"

#include <stdexcept>

namespace corvane::test {

namespace {

// In most packets the low 24 bits of the length word are the length, and this bit says that a
// sequence number follows the word.
constexpr std::uint32_t sequence_numbered_flag = 1u << 24;
constexpr std::uint32_t length_mask = 0xffffff;

void append(std::string& out, std::uint64_t value, unsigned size, wunex_order_t order)
{
    for (unsigned i = 0; i < size; ++i) {
        // The shift picks the low byte first or the high byte first: 0x1234 in two bytes is 34 12
        // in little order and 12 34 in big.
        const unsigned shift = order == wunex_order_t::little ? 8 * i : 8 * (size - 1 - i);
        out.push_back(static_cast<char>(value >> shift));
    }
}

// These families use all 32 bits for the length, which leaves no room for the sequence number
// flag.
bool whole_word_length(std::uint8_t family)
{
    return family == wunex_huge_family || family == 63;
}

}

std::uint32_t wunex_packet_header_t::identifier() const noexcept
{
    // The parts are not masked, so packet_class must stay below 128 and type below 8 or they run
    // into their neighbours. Type 2 alone gives 0x20000.
    return std::uint32_t{family} << 26 | std::uint32_t{packet_class} << 19 | std::uint32_t{type} << 16
           | std::uint32_t{reserved} << 8 | stream_id;
}

wunex_packet_writer_t& wunex_packet_writer_t::order(wunex_order_t order) noexcept
{
    order_ = order;
    return *this;
}

wunex_packet_writer_t& wunex_packet_writer_t::packet(const wunex_packet_header_t& header, std::string_view payload)
{
    // A sequence number given for a family with a whole-word length is dropped without an error.
    const bool sequenced = header.sequence_number && !whole_word_length(header.family);
    std::uint32_t length = static_cast<std::uint32_t>(payload.size());
    if (sequenced) {
        // The length includes the four bytes of the sequence number: a payload of 10 bytes gives
        // the word 0x0100000E, and the longest payload allowed is four bytes shorter than without
        // one.
        if (length + 4 > length_mask) {
            throw std::invalid_argument("wunex writer: payload too long for a 24-bit length");
        }
        length = sequence_numbered_flag | (length + 4);
    } else if (!whole_word_length(header.family) && length > length_mask) {
        throw std::invalid_argument("wunex writer: payload too long for a 24-bit length");
    }
    append(bytes_, header.identifier(), 4, order_);
    // A given length_word replaces the whole word, flag included. The sequence number is still
    // written, and the payload has passed the checks above.
    append(bytes_, header.length_word.value_or(length), 4, order_);
    if (sequenced) {
        append(bytes_, *header.sequence_number, 4, order_);
    }
    bytes_.append(payload);
    return *this;
}

wunex_packet_writer_t& wunex_packet_writer_t::stream_header(const wunex_stream_header_t& header,
                                                            std::optional<std::uint32_t> sequence_number)
{
    wunex_packet_header_t h;
    h.sequence_number = sequence_number;
    // The identifier and length words still use the earlier order_, while the payload uses
    // header.order. Call order() first if the two are to agree; order_ must change after this
    // line, not before it.
    packet(h, stream_header_payload(header));
    order_ = header.order;
    return *this;
}

wunex_packet_writer_t& wunex_packet_writer_t::counter_names(const std::vector<std::pair<std::uint16_t, std::string>>& names,
                                                            std::optional<std::uint32_t> sequence_number)
{
    wunex_packet_header_t h;
    h.type = 2;  // control packet id 2 spans the class and type bits
    h.sequence_number = sequence_number;
    return packet(h, counter_names_payload(names));
}

wunex_packet_writer_t& wunex_packet_writer_t::hw_counters(std::uint64_t timestamp,
                                                          const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values,
                                                          std::optional<std::uint32_t> sequence_number)
{
    wunex_packet_header_t h;
    h.family = wunex_hw_counter_family;
    h.sequence_number = sequence_number;
    return packet(h, hw_counters_payload(timestamp, values));
}

wunex_packet_writer_t& wunex_packet_writer_t::image(const wunex_image_t& image)
{
    wunex_packet_header_t h;
    // No sequence number is offered here, because this family's length word could not flag one.
    h.family = wunex_huge_family;
    return packet(h, image_payload(image));
}

wunex_packet_writer_t& wunex_packet_writer_t::timeline(std::uint8_t packet_class, std::uint8_t stream_id, std::string_view swtrace_bytes,
                                                       std::uint8_t type, std::optional<std::uint32_t> sequence_number)
{
    wunex_packet_header_t h;
    h.family = wunex_timeline_family;
    h.packet_class = packet_class;
    h.type = type;
    h.stream_id = stream_id;
    h.sequence_number = sequence_number;
    // The payload is copied as it is, so order_ affects just the packet's own words.
    return packet(h, swtrace_bytes);
}

wunex_packet_writer_t& wunex_packet_writer_t::raw(std::string_view bytes)
{
    bytes_.append(bytes);
    return *this;
}

std::string wunex_packet_writer_t::stream_header_payload(const wunex_stream_header_t& header) const
{
    if (header.magic.size() != 4) {
        throw std::invalid_argument("wunex writer: the magic has four letters");
    }
    std::string out;
    // The magic is the word whose big-endian bytes are its letters.
    std::uint32_t magic = 0;
    for (const char letter : header.magic) {
        magic = magic << 8 | static_cast<unsigned char>(letter);
    }
    // Little order writes the letters "ABCD" as DCBA and big order keeps them, so the first bytes
    // show which order the header uses.
    append(out, magic, 4, header.order);
    append(out, header.word_4, 4, header.order);
    append(out, header.thread_id, 4, header.order);
    // Without the table the payload is these three words, 12 bytes.
    if (!header.offset_table) {
        return out;
    }
    constexpr std::size_t entries = 7;
    std::string data;
    std::vector<std::uint32_t> offsets;
    // Offsets count from the start of the payload. Twelve bytes of words, seven offsets and the
    // closing 0 come first, so the first text is at 12 + 4 * 8 = 44.
    const std::size_t data_start = out.size() + 4 * (entries + 1);
    // Both helpers note the offset before they add the data, so the table follows the order of the
    // calls below.
    const auto text = [&](const std::string& t) {
        offsets.push_back(static_cast<std::uint32_t>(data_start + data.size()));
        data += t;
        data.push_back('\0');
    };
    const auto word = [&](std::uint32_t w) {
        offsets.push_back(static_cast<std::uint32_t>(data_start + data.size()));
        // The word goes right behind the text before it, without alignment, so a reader cannot
        // assume a multiple of four.
        append(data, w, 4, header.order);
    };
    text(header.texts[0]);
    text(header.texts[1]);
    text(header.texts[2]);
    // The compatibility word holds the fourth place in the table, between the third and fourth
    // texts; moving a call would change what a reader finds in each slot.
    word(header.compatibility);
    text(header.texts[3]);
    word(header.version_a);
    word(header.version_b);
    for (const std::uint32_t offset : offsets) {
        append(out, offset, 4, header.order);
    }
    // Marks the end of the table. It cannot be taken for an offset, as the data starts at 44.
    append(out, 0, 4, header.order);
    return out + data;
}

std::string wunex_packet_writer_t::counter_names_payload(const std::vector<std::pair<std::uint16_t, std::string>>& names) const
{
    std::string out;
    // Entries follow one another unpadded: id, length, name. "abc" takes 2 + 4 + 4 = 10 bytes.
    for (const auto& [id, name] : names) {
        append(out, id, 2, order_);
        // The length counts the name's final 0.
        append(out, name.size() + 1, 4, order_);
        out += name;
        out.push_back('\0');
    }
    return out;
}

std::string wunex_packet_writer_t::hw_counters_payload(std::uint64_t timestamp,
                                                       const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values) const
{
    std::string out;
    append(out, timestamp, 8, order_);
    // No count is written, so a reader has to take it from the packet's length: two values give 8
    // + 2 * 6 = 20 bytes.
    for (const auto& [id, value] : values) {
        append(out, id, 2, order_);
        append(out, value, 4, order_);
    }
    return out;
}

std::string wunex_packet_writer_t::image_payload(const wunex_image_t& image) const
{
    std::string out;
    append(out, image.timestamp, 8, order_);
    append(out, image.p, 4, order_);
    append(out, image.q, 4, order_);
    for (const std::uint32_t w : image.r_to_u) {
        append(out, w, 4, order_);
    }
    // The image bytes come last and without a length of their own; they run to the end of the
    // packet.
    return out + image.image;
}

std::string wunex_packet_writer_t::take()
{
    std::string taken = std::move(bytes_);
    // Empties the moved-from string for further use. order_ stays as it was.
    bytes_.clear();
    return taken;
}

std::string vosk_graphics_channel(std::string_view bytes)
{
    return channel_stream("VOSK_GRAPHICS 1", std::string(bytes));
}

}
