/*
 * Checks decode_perf_event_attr on synthetic attributes whose bytes carry their own offset, so the
 * expected value of a field follows from its position and width alone. The tests cover the
 * declared sizes, the key behind the attribute, the code and message of each failure, and equality
 * of decoded attributes. attribute_bytes builds the input and numbered computes what a read at a
 * given offset must yield.
 */
#include "data-source/perf/codec/perf_event_attr_decoder.hpp"

#include "perf_test_builders.hpp"

#include <gtest/gtest.h>

namespace corvane::ds::perf {
namespace {

using test::append_le;
using test::append_packed;
using test::bytes_t;
using test::codec_failure;

/// A pea attribute of the given declared size: every byte numbered by its offset so a misplaced
/// read shows, bytes up to body_length (the declared size unless given), then the packed key
/// when one is given.
bytes_t attribute_bytes(std::uint32_t size,
                        std::optional<std::int32_t> key,
                        std::optional<std::size_t> body_length = std::nullopt)
{
    bytes_t out;
    // Type 4 and the declared size fill bytes 0 to 7, so the numbering starts at 8.
    append_le(out, 4, 4);
    append_le(out, size, 4);
    // A body_length other than the size makes the frame disagree with its header: size 120 with
    // length 30 stops inside the 8-byte field at offset 24.
    const std::size_t body = body_length.value_or(size);
    for (std::size_t at = 8; at < body; ++at) {
        out.push_back(static_cast<std::byte>(at));
    }
    if (key) {
        append_packed(out, *key);
    }
    return out;
}

/// The little-endian value of bytes [at, at + width) of attribute_bytes' numbering.
std::uint64_t numbered(std::size_t at, unsigned width)
{
    std::uint64_t v = 0;
    for (unsigned k = 0; k < width; ++k) {
        // For at 24 and width 2 the bytes are 0x18 and 0x19, which gives 0x1918.
        v |= std::uint64_t{(at + k) & 0xFF} << (8 * k);
    }
    return v;
}

TEST(decode_perf_event_attr, reads_each_revision_and_the_key_after_it)
{
    struct case_t {
        std::uint32_t size;
        bool has_config2;
        bool has_regs_intr;
        bool has_reserved3;
    };
    // The flags say which fields the size reaches: 72 just covers config2 at 64 to 71, 104 covers
    // sample_regs_intr at 96 to 103, and 120 covers reserved3 at 116 to 119.
    const case_t cases[] = {
        {64, false, false, false},
        {72, true, false, false},
        {104, true, true, false},
        {120, true, true, true},
        // One byte of a later revision, and the 128- and 136-byte revisions with sig_data and
        // config3: skipped.
        {121, true, true, true},
        {128, true, true, true},
        {136, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto bytes = attribute_bytes(c.size, -3);
        // This extra byte must be the only one left, which shows that later-revision bytes and the
        // key were consumed and nothing beyond them.
        bytes.push_back(std::byte{0x55});
        codec::byte_cursor_t cursor(bytes);
        const auto decoded = decode_perf_event_attr(cursor);
        EXPECT_EQ(decoded.key, -3);
        EXPECT_EQ(cursor.remaining(), 1u) << "the key follows the attribute bytes at once";
        const auto& a = decoded.attr;
        EXPECT_EQ(a.type, 4u);
        EXPECT_EQ(a.size, c.size);
        EXPECT_EQ(a.config, numbered(8, 8));
        EXPECT_EQ(a.sample_type, numbered(24, 8));
        EXPECT_EQ(a.flag_bits, numbered(40, 8));
        EXPECT_EQ(a.wakeup_watermark, numbered(48, 4));
        EXPECT_EQ(a.bp_type, numbered(52, 4));
        EXPECT_EQ(a.config1, numbered(56, 8));
        // A field past the declared size must decode to 0, not to the key or the bytes behind it.
        EXPECT_EQ(a.config2, c.has_config2 ? numbered(64, 8) : 0);
        EXPECT_EQ(a.sample_regs_intr, c.has_regs_intr ? numbered(96, 8) : 0);
        // has_reserved3 serves for this field too, as the sizes tried either end by 104 or reach
        // 120.
        EXPECT_EQ(a.sample_max_stack, c.has_reserved3 ? numbered(108, 2) : 0);
        EXPECT_EQ(a.reserved3, c.has_reserved3 ? numbered(116, 4) : 0);
    }
}

TEST(decode_perf_event_attr, rejects_sizes_and_frames_that_cut_a_field)
{
    struct case_t {
        const char* name;
        bytes_t bytes;
        int code;
        std::string message;
    };
    // Code 2 is expected where the frame ends inside a field that is read, code 16 where the
    // declared size cuts a field or cannot hold. With size 136 and 130 bytes the missing ones
    // belong to the skipped part, so the error is 16 and names no field. Size 4 gets a 200-byte
    // body so that a short frame cannot be the cause.
    const case_t cases[] = {
        {"size 68 leaves half of config2", attribute_bytes(68, 1), 16, "proc.record.pea.config2: Invalid perf_event_attr"},
        {"size 100 leaves half of sample_regs_intr", attribute_bytes(100, 1), 16,
         "proc.record.pea.sample_regs_intr: Invalid perf_event_attr"},
        {"size below 8 wraps past any frame", attribute_bytes(4, 1, 200), 16, "proc.record.pea: Invalid perf_event_attr"},
        {"frame ends inside sample_type", attribute_bytes(120, std::nullopt, 30), 2,
         "proc.record.pea.sample_type: Input too short"},
        {"frame ends inside later-revision bytes", attribute_bytes(136, std::nullopt, 130), 16,
         "proc.record.pea: Invalid perf_event_attr"},
        {"frame ends inside a 4-byte field", attribute_bytes(120, std::nullopt, 50), 2,
         "proc.record.pea.wakeup_watermark: Input too short"},
        {"frame ends inside size", bytes_t(6, std::byte{0}), 2, "proc.record.pea.size: Input too short"},
        {"frame ends inside type", bytes_t(3, std::byte{0}), 2, "proc.record.pea.type: Input too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& bytes = c.bytes;
        const auto failure = codec_failure([&] {
            codec::byte_cursor_t cursor(bytes);
            decode_perf_event_attr(cursor);
        });
        // The checks below read the failure, so the test has to stop here when nothing was thrown.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, c.code);
        EXPECT_EQ(failure->second, c.message);
    }
}

TEST(decode_perf_event_attr, fails_on_a_missing_key)
{
    // All 64 attribute bytes are present, so only the key read can fail.
    const auto bytes = attribute_bytes(64, std::nullopt);
    const auto failure = codec_failure([&] {
        codec::byte_cursor_t cursor(bytes);
        decode_perf_event_attr(cursor);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "proc.record.pea.key: Input too short");
}

TEST(perf_event_attr, equal_only_when_every_field_is)
{
    bytes_t bytes = attribute_bytes(120, 1);
    codec::byte_cursor_t cursor(bytes);
    const auto a = decode_perf_event_attr(cursor).attr;
    auto b = a;
    EXPECT_EQ(a, b);
    b.reserved3 ^= 1;
    EXPECT_NE(a, b);
    // Starting again from a makes clockid the single difference. No run of numbered bytes reads as
    // -1, so the assignment does change it.
    b = a;
    b.clockid = -1;
    EXPECT_NE(a, b);
}

}
}
