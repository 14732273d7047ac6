#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

/// The byte order of a GPU packet stream's words.
enum class wunex_order_t { little, big };

/// The two header words of a packet: the identifier (family in bits 26-31, class 19-25, type
/// 16-18, reserved byte 8-15, stream id 0-7) and the length word (24-bit length, bit 24 the
/// sequence-numbered flag), and the sequence number that follows them when there is one.
struct wunex_packet_header_t {
    std::uint8_t family = 0;
    std::uint8_t packet_class = 0;
    std::uint8_t type = 0;
    std::uint8_t reserved = 0;
    std::uint8_t stream_id = 0;
    /// Written after the two words, with bit 24 set and 4 added to the 24-bit length; ignored for
    /// families 2 and 63, whose length word is the whole payload length.
    std::optional<std::uint32_t> sequence_number;
    /// A length word as given instead of the computed one (a hostile length, reserved bits).
    std::optional<std::uint32_t> length_word;

    std::uint32_t identifier() const noexcept;
};

/// Packet families.
inline constexpr std::uint8_t wunex_control_family = 0;
inline constexpr std::uint8_t wunex_timeline_family = 1;
inline constexpr std::uint8_t wunex_huge_family = 2;
inline constexpr std::uint8_t wunex_hw_counter_family = 3;

/// The payload of a stream header (control packet 0): the magic "vosk" and the numbers in the
/// stream's order, then the offset table of seven entries and a 0 that ends it, then what the
/// entries locate: texts 0, 1, 2 and 4 (ending in 0), the compatibility word (entry 3) and the
/// version words A and B (entries 5 and 6), each a major in the upper 10 bits and a minor below.
struct wunex_stream_header_t {
    wunex_order_t order = wunex_order_t::little;
    std::uint32_t thread_id = 0;
    /// The word at offset 4 (at most 0xFFFFFF in a valid header).
    std::uint32_t word_4 = 0;
    /// False: the payload ends after the thread id word.
    bool offset_table = true;
    std::uint32_t compatibility = 5u << 22;
    std::uint32_t version_a = 1u << 22;
    std::uint32_t version_b = 1u << 22;
    std::array<std::string, 4> texts = {"gpu", "driver", "r1p0", "board"};
    std::string magic = "vosk";
};

/// An image packet's header words after the timestamp: P (two 16-bit halves), Q (its low byte
/// used), R, S, T and U.
struct wunex_image_t {
    std::uint64_t timestamp = 0;
    std::uint32_t p = 0;
    std::uint32_t q = 0;
    std::array<std::uint32_t, 4> r_to_u{};
    std::string image;
};

/// Writes an encapsulated GPU packet stream, packet by packet, every word in the current byte
/// order (little-endian at first; a stream header switches it to the header's order, `order` to
/// any). The payload builders are public so that a test can damage a payload before framing it
/// with `packet`. `take` hands out what was written so far.
class wunex_packet_writer_t {
public:
    explicit wunex_packet_writer_t(wunex_order_t order = wunex_order_t::little) : order_(order) {}

    wunex_packet_writer_t& order(wunex_order_t order) noexcept;
    wunex_order_t order() const noexcept { return order_; }

    /// The header and the payload; the length word counts the payload (and the sequence number).
    wunex_packet_writer_t& packet(const wunex_packet_header_t& header, std::string_view payload);
    /// Control packet 0 with the header's payload; afterwards words go in the header's order.
    wunex_packet_writer_t& stream_header(const wunex_stream_header_t& header, std::optional<std::uint32_t> sequence_number = {});
    /// Control packet 2: counter ids with the names the driver announces.
    wunex_packet_writer_t& counter_names(const std::vector<std::pair<std::uint16_t, std::string>>& names,
                                         std::optional<std::uint32_t> sequence_number = {});
    /// A family 3 packet of class 0, type 0, stream 0: the timestamp and (id, value) records.
    wunex_packet_writer_t& hw_counters(std::uint64_t timestamp, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values,
                                       std::optional<std::uint32_t> sequence_number = {});
    /// A family 2 packet of class 0, type 0, stream 0.
    wunex_packet_writer_t& image(const wunex_image_t& image);
    /// A family 1 packet carrying software-trace bytes: class 0 stream 0 the user-space driver's
    /// timeline, class 0 stream 1 the kernel driver's, class 1 the two further slots.
    wunex_packet_writer_t& timeline(std::uint8_t packet_class, std::uint8_t stream_id, std::string_view swtrace_bytes,
                                    std::uint8_t type = 0, std::optional<std::uint32_t> sequence_number = {});
    wunex_packet_writer_t& raw(std::string_view bytes);

    std::string stream_header_payload(const wunex_stream_header_t& header) const;
    std::string counter_names_payload(const std::vector<std::pair<std::uint16_t, std::string>>& names) const;
    std::string hw_counters_payload(std::uint64_t timestamp, const std::vector<std::pair<std::uint16_t, std::uint32_t>>& values) const;
    std::string image_payload(const wunex_image_t& image) const;

    const std::string& bytes() const noexcept { return bytes_; }
    /// The bytes written since the last take.
    std::string take();

private:
    wunex_order_t order_;
    std::string bytes_;
};

/// The whole stream of a "VOSK_GRAPHICS 1" channel carrying these bytes.
std::string vosk_graphics_channel(std::string_view bytes);

}
