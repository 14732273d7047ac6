/*
 * Checks the decoders that turn one packet, given as a header plus payload bytes, into typed
 * values. Payloads are built byte by byte in a chosen order, so the same builder serves both
 * endiannesses and also writes the expected GPU1 blob. The stream header is decoded first and then
 * judged by check_stream_compatibility, which reports a refusal as a result. Malformed input is
 * different: it throws, and failure_of turns the exception into text to compare. An empty packet
 * is a third outcome, reported as an empty optional by the decoders tested for it.
 */
#include "data-source/wunex/encapsulation/packet.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::ds::wunex::encapsulation {
namespace {

struct bytes_t {
    // Applies to each number written afterwards, so it has to be set before the first put.
    byte_order_t order = byte_order_t::little_endian;
    std::vector<std::byte> data;

    // Writes the low `width` bytes of the value. For u16(0x102) this gives 2 1 in little-endian
    // and 1 2 in big-endian. The width must not exceed 8, or the shift would leave the 64-bit
    // range.
    bytes_t& put(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = order == byte_order_t::little_endian ? 8 * i : 8 * (width - 1 - i);
            data.push_back(static_cast<std::byte>(value >> shift));
        }
        return *this;
    }
    bytes_t& u16(std::uint16_t value) { return put(value, 2); }
    bytes_t& u32(std::uint32_t value) { return put(value, 4); }
    bytes_t& u64(std::uint64_t value) { return put(value, 8); }
    // Adds no terminator; tests that need the final zero byte append it to the string themselves.
    bytes_t& text(const std::string& value)
    {
        for (const char c : value) {
            data.push_back(static_cast<std::byte>(c));
        }
        return *this;
    }
};

constexpr std::uint32_t magic = 0x766F736Bu;

/// A stream header payload: magic, 0, thread 77, then an offset table of seven entries (three texts,
/// the compatibility word, a text, versions A and B) and a 0, when a compatibility word is given.
std::vector<std::byte> stream_header_payload(byte_order_t order, std::optional<std::uint32_t> compatibility,
                                             std::uint32_t version_a = version_1_0,
                                             std::uint32_t version_b = version_1_0)
{
    bytes_t b{order, {}};
    b.u32(magic).u32(0xFFFFFF).u32(77);
    if (compatibility) {
        // Offsets count from the payload start: 12 bytes of fixed words plus 8 table entries of 4
        // bytes put the text at 44. The four text bytes are followed by the compatibility word at
        // 48 and the versions at 52 and 56, which makes 60 bytes in total. Tests below patch these
        // offsets directly, so a changed layout needs changes there too.
        const std::uint32_t text = 12 + 8 * 4;
        for (const std::uint32_t entry : {text, text, text, text + 4, text, text + 8, text + 12, 0u}) {
            b.u32(entry);
        }
        b.text(std::string("gpu") + '\0').u32(*compatibility).u32(version_a).u32(version_b);
    }
    return b.data;
}

packet_header_t control_header(byte_order_t order, std::size_t length)
{
    return packet_header_t{order, 0, 0, 0, static_cast<std::uint32_t>(length), 0};
}

// Returns the failed condition or message of an assertion_failure_t, or "no failure" when the call
// returns normally. Other exceptions pass through and fail the test.
std::string failure_of(const std::function<void()>& run)
{
    try {
        run();
    } catch (const assertion_failure_t& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(stream_header, offset_table_words_and_their_compatibility_outcome)
{
    struct case_t {
        std::string name;
        byte_order_t order;
        std::optional<std::uint32_t> compatibility;
        std::uint32_t version_a;
        std::uint32_t version_b;
        stream_compatibility_t expected;
    };
    // The expected outcome lists accepted, canonical, supported and received. A small word such as
    // 3 is accepted and shifted to 3 << 22, while 5 << 22 | 7 is already canonical and stays. A
    // plain 5 is refused, although 5 is the supported major in the shifted form. For the versions
    // only the major counts: version A may carry a minor of 2, and version B of 7 is refused
    // because 7 >> 22 is 0. Refused versions are reported as majors, a refused compatibility word
    // as received.
    const std::vector<case_t> cases{
        {"no offset table", byte_order_t::little_endian, std::nullopt, version_1_0, version_1_0, {true, 0, 0, 0}},
        {"old-style 3", byte_order_t::little_endian, 3, version_1_0, version_1_0, {true, 3u << 22, 0, 0}},
        {"canonical 5.7", byte_order_t::little_endian, 5u << 22 | 7, version_1_0 | 2, version_1_0,
         {true, 5u << 22 | 7, 0, 0}},
        {"plain 5", byte_order_t::little_endian, 5, version_1_0, version_1_0, {false, 0, 5, 5}},
        {"major 6", byte_order_t::little_endian, 6u << 22, version_1_0, version_1_0, {false, 0, 5, 6u << 22}},
        {"version A major 2", byte_order_t::little_endian, 0, 2u << 22, version_1_0, {false, 0, 1, 2}},
        {"version B major 0", byte_order_t::little_endian, 0, version_1_0, 7, {false, 0, 1, 0}},
        {"big-endian", byte_order_t::big_endian, 3, version_1_0, version_1_0, {true, 3u << 22, 0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> payload = stream_header_payload(c.order, c.compatibility, c.version_a, c.version_b);
        const std::optional<stream_header_t> header = decode_stream_header(control_header(c.order, payload.size()), payload);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->order, c.order);
        EXPECT_EQ(header->thread_id_word, 77u);
        EXPECT_EQ(header->compatibility, c.compatibility.value_or(0));
        // In the case without an offset table the payload holds no versions, so this also checks
        // that they default to version_1_0.
        EXPECT_EQ(header->version_a, c.version_a);
        EXPECT_EQ(header->version_b, c.version_b);
        const stream_compatibility_t outcome = check_stream_compatibility(*header);
        EXPECT_EQ(outcome.accepted, c.expected.accepted);
        EXPECT_EQ(outcome.canonical, c.expected.canonical);
        EXPECT_EQ(outcome.supported, c.expected.supported);
        EXPECT_EQ(outcome.received, c.expected.received);
    }
}

TEST(stream_header, a_payload_in_the_other_byte_order_is_read_through_the_swapped_header)
{
    // The header claims little-endian while the payload is big-endian, so the decoder has to
    // notice the mismatch from the payload. It then swaps the header words as well: 0x3C000000
    // becomes 0x3C, which is 60.
    const std::vector<std::byte> payload = stream_header_payload(byte_order_t::big_endian, 2);
    // The little-endian reading of a big-endian length word of 60.
    const packet_header_t read{byte_order_t::little_endian, 0, 0, 9, 60u << 24, 0};
    const std::optional<stream_header_t> header = decode_stream_header(read, payload);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->order, byte_order_t::big_endian);
    EXPECT_EQ(header->header.length, 60u);
    // The 9 passed in the header does not survive as the stream id, since the identifier is
    // swapped along with the length.
    EXPECT_EQ(header->header.stream_id, 0u);
    EXPECT_EQ(header->header.order, byte_order_t::big_endian);
    EXPECT_EQ(header->compatibility, 2u);
}

TEST(stream_header, malformed_headers_fail_with_their_condition)
{
    const std::vector<std::byte> good = stream_header_payload(byte_order_t::little_endian, 3);
    // The returned callable owns its copy of the payload, because it runs only after the case
    // table has been built and the temporaries passed in are gone.
    const auto decode_le = [](std::vector<std::byte> payload, std::uint32_t length) {
        return [payload = std::move(payload), length] {
            (void)decode_stream_header(control_header(byte_order_t::little_endian, length), payload);
        };
    };
    // Overwrites one little-endian word in a copy, leaving `good` intact for the other cases. The
    // offset must leave room for four bytes.
    auto patched = [&good](std::size_t offset, std::uint32_t value) {
        std::vector<std::byte> copy = good;
        bytes_t word;
        word.u32(value);
        std::copy(word.data.begin(), word.data.end(), copy.begin() + static_cast<std::ptrdiff_t>(offset));
        return copy;
    };
    struct case_t {
        std::string name;
        std::function<void()> run;
        std::string expected;
    };
    // Table entries start at 12, so offset 12 is the first text and 24 the compatibility entry. An
    // entry of 61 lies outside the 60 bytes; 57 lies inside but leaves 3 bytes for a 4-byte word.
    // In the last case the length 0x3C000001 has bit 24 clear as read but set once swapped to
    // 0x0100003C, so the two readings disagree on whether a number is present.
    const std::vector<case_t> cases{
        {"sequence numbered", decode_le(good, sequence_numbered_flag | 64), "!header.is_sequence_numbered()"},
        {"length beyond the payload", decode_le(good, good.size() + 1), "data_length <= data.size()"},
        {"shorter than 12", decode_le(std::vector<std::byte>(good.begin(), good.begin() + 11), 11),
         "Invalid Vosk encapsulated data"},
        {"wrong magic", decode_le(patched(0, 0x6B736F76u), 60), "Invalid Vosk encapsulated data"},
        {"second word above 24 bits", decode_le(patched(4, 0x1000000u), 60), "Invalid Vosk encapsulated data"},
        {"entry beyond the payload", decode_le(patched(12, 61), 60), "offset <= base_data_sv.size()"},
        // The compatibility entry pointing at the last 3 bytes.
        {"word cut by the payload end", decode_le(patched(24, 57), 60), "Invalid Vosk encapsulated data"},
        {"readings disagree on the sequence number",
         [&good] {
             (void)decode_stream_header({byte_order_t::big_endian, 0, 0, 0, 0x3C000001u, 0}, good);
         },
         "encapsulation::is_sequence_numbered(identifier, length) == "
         "encapsulation::is_sequence_numbered(ridentifier, rlength)"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of(c.run), c.expected);
    }
    // A text entry may point at the very end: texts stop at the payload.
    EXPECT_TRUE(decode_stream_header(control_header(byte_order_t::little_endian, 60), patched(12, 60)));
    // A length of 0 yields no header instead of a failure, even though payload bytes are there.
    EXPECT_FALSE(decode_stream_header(control_header(byte_order_t::little_endian, 0), good));
}

TEST(counter_names_packet, later_names_of_an_id_win_and_lengths_count_the_final_byte)
{
    bytes_t b;
    // Each entry is a 16-bit id, a 32-bit length and that many bytes, the last of which is the
    // terminator. Length 0 gives an empty name. The lone id 9 at the end is too short for an entry
    // and is ignored.
    b.u16(1).u32(4).text(std::string("abc") + '\0').u16(2).u32(0).u16(1).u32(2).text(std::string("x") + '\0').u16(9);
    const packet_header_t header{byte_order_t::little_endian, 2, 0, 0, static_cast<std::uint32_t>(b.data.size()), 0};
    EXPECT_EQ(decode_counter_names_packet(header, b.data), (counter_names_t{{1, "x"}, {2, ""}}));

    bytes_t cut;
    // The entry announces 5 bytes but only 4 follow. The packet length 10 is correct, so the
    // failure comes from reading the text.
    cut.u16(1).u32(5).text("abcd");
    const packet_header_t cut_header{byte_order_t::little_endian, 2, 0, 0, 10, 0};
    EXPECT_EQ(failure_of([&] { (void)decode_counter_names_packet(cut_header, cut.data); }), "n <= s.size()");
    // The flagged 15 leaves 11 payload bytes after the number, one more than the 10 supplied.
    const packet_header_t numbered{byte_order_t::little_endian, 2, 0, 0, sequence_numbered_flag | 15, 1};
    EXPECT_EQ(failure_of([&] { (void)decode_counter_names_packet(numbered, cut.data); }), "data_length <= data.size()");
    bytes_t big{byte_order_t::big_endian, {}};
    big.u16(0x102).u32(2).text(std::string("q") + '\0');
    // The flagged length 12 is 4 for the number plus 8 for the entry. The id 0x102 reads
    // differently in each byte order, so a wrong order cannot pass.
    const packet_header_t big_header{byte_order_t::big_endian, 2, 0, 0, sequence_numbered_flag | 12, 1};
    EXPECT_EQ(decode_counter_names_packet(big_header, big.data), (counter_names_t{{0x102, "q"}}));
}

TEST(hw_counter_packet, values_by_ascending_id_with_the_later_value_of_a_repeated_id)
{
    constexpr std::uint16_t family_3 = 3u << 10;
    bytes_t b;
    // After the 8-byte timestamp come pairs of a 16-bit id and a 32-bit value. Id 7 occurs twice
    // and keeps 71, and the final id without a value is dropped.
    b.u64(1000).u16(7).u32(70).u16(2).u32(20).u16(7).u32(71).u16(5).u32(0xFFFFFFFFu).u16(1);
    const packet_header_t header{byte_order_t::little_endian, family_3, 0, 0, static_cast<std::uint32_t>(b.data.size()), 0};
    const std::optional<hw_counter_packet_t> packet = decode_hw_counter_packet(header, b.data);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timestamp, 1000u);
    EXPECT_EQ(packet->values, (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{2, 20}, {5, 0xFFFFFFFFu}, {7, 71}}));

    // The flagged length 4 holds only the sequence number, so the payload is empty and there is no
    // packet.
    EXPECT_FALSE(decode_hw_counter_packet({byte_order_t::little_endian, family_3, 0, 0, sequence_numbered_flag | 4, 1}, {}));
    // Seven bytes cannot hold the timestamp and count as malformed, unlike an empty payload.
    EXPECT_EQ(failure_of([&] {
                  (void)decode_hw_counter_packet({byte_order_t::little_endian, family_3, 0, 0, 7, 0},
                                                 std::span(b.data).first(7));
              }),
              "Invalid Vosk encapsulated data");
    EXPECT_EQ(failure_of([&] {
                  (void)decode_hw_counter_packet({byte_order_t::little_endian, family_3, 0, 0, 9, 0},
                                                 std::span(b.data).first(8));
              }),
              "data_length <= data.size()");
}

TEST(huge_packet, an_image_is_repacked_behind_a_gpu1_header)
{
    constexpr std::uint16_t family_2 = 2u << 10;
    bytes_t b{byte_order_t::big_endian, {}};
    // Eight bytes of timestamp and six words make exactly 32, the smallest payload accepted. The
    // first word carries two 16-bit values, high half first, and of the second only the low byte
    // 0x33 is used.
    b.u64(5).u32(0x11112222u).u32(0xABCDEF33u).u32(0x44u).u32(0x55u).u32(0x66u).u32(0x77u);
    const packet_header_t exactly_32{byte_order_t::big_endian, family_2, 0, 0, 32, 0};
    const std::optional<huge_packet_t> packet = decode_huge_packet(exactly_32, b.data);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timestamp, 5u);
    const std::vector<std::byte> blob = make_gpu1_blob(*packet);
    bytes_t expected;
    // The blob is little-endian although the packet was big-endian. The 24 counts the fields after
    // it: two 16-bit values, one byte with three of padding, and four words.
    expected.text("GPU1").u32(24).u16(0x1111).u16(0x2222).put(0x33, 1).put(0, 3).u32(0x44).u32(0x55).u32(0x66).u32(0x77);
    EXPECT_EQ(blob, expected.data);

    b.text("img");
    const std::optional<huge_packet_t> with_image =
        decode_huge_packet({byte_order_t::big_endian, family_2, 0, 0, 35, 0}, b.data);
    ASSERT_TRUE(with_image);
    // The image bytes follow the header unchanged, and the 24 stays as it is because it does not
    // include them.
    expected.text("img");
    EXPECT_EQ(make_gpu1_blob(*with_image), expected.data);

    EXPECT_FALSE(decode_huge_packet({byte_order_t::big_endian, family_2, 0, 0, 0, 0}, {}));
    EXPECT_EQ(failure_of([&] {
                  (void)decode_huge_packet({byte_order_t::big_endian, family_2, 0, 0, 31, 0}, std::span(b.data).first(31));
              }),
              "Invalid Vosk encapsulated data");
    EXPECT_EQ(failure_of([&] { (void)decode_huge_packet({byte_order_t::big_endian, family_2, 0, 0, 36, 0}, b.data); }),
              "data_length <= data.size()");
}

}
}
