/*
 * Checks the byte format of metadata tokens in both directions, with the failures of encoding and
 * decoding. One test sends tokens through a report database on disk and compares kind, bytes and
 * decoded value; the others work on buffers in memory. The expected bytes are literals, so a
 * format change made in encoder and decoder alike, which still round-trips, is caught as well.
 */
#include "analysis/report/metadata_token.hpp"
#include "analysis/report/write_metadata_token.hpp"

#include "expect_assertion.hpp"
#include "metadata_token_db.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using profile::backtrace_column_uid_t;
using profile::global_symbol_uid_t;

std::vector<std::uint8_t> bytes_of(std::span<const std::byte> bytes)
{
    std::vector<std::uint8_t> out;
    for (const std::byte b : bytes) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// Nested calls build a token with several strings: the inner call ends with the length byte of the
// next string as its tail, and the outer one appends that string.
std::vector<std::uint8_t> with_text(std::vector<std::uint8_t> head, std::string_view text, std::vector<std::uint8_t> tail = {})
{
    head.insert(head.end(), text.begin(), text.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

struct encoding_case_t {
    metadata_token_value_t token;
    std::vector<std::uint8_t> bytes;
};

// Every integer is a signed LEB128: 300 takes two bytes, 64 needs a second byte for its sign,
// all bits set of a 64-bit field is the single byte of -1, a 32-bit field is zero-extended.
std::vector<encoding_case_t> encoding_cases()
{
    // A string is its length followed by its characters, and an empty one is the length 0 alone.
    // 300 gives 0xAC 0x02: the low seven bits 0x2C with the continuation bit, then 2. 0xFFFFFFFF
    // gives four bytes of 0xFF for 28 bits and 0x0F for the last four.
    return {
        {unknown_image_symbol_token_t{global_symbol_uid_t(300)}, {0xAC, 0x02}},
        {kernel_symbol_token_t{global_symbol_uid_t(5), 64, "ext4", "f"},
         with_text(with_text({0x05, 0xC0, 0x00, 0x04}, "ext4", {0x01}), "f")},
        {kernel_symbol_token_t{global_symbol_uid_t(1), 0, "", "start"}, with_text({0x01, 0x00, 0x00, 0x05}, "start")},
        {image_symbol_token_t{global_symbol_uid_t(7), global_symbol_uid_t(6), images::image_instance_uid_t(3),
                              images::symbol_uid_t(1), images::inlined_subroutine_uid_t(2), "a.apk", "lib/x.so",
                              ~std::uint64_t{0}},
         with_text(with_text({0x07, 0x06, 0x03, 0x01, 0x02, 0x05}, "a.apk", {0x08}), "lib/x.so", {0x7F})},
        {column_token_t{backtrace_column_uid_t(0), "Off-CPU", "idle"}, with_text(with_text({0x00, 0x07}, "Off-CPU", {0x04}), "idle")},
        {metric_counter_token_t{backtrace_column_uid_t(1), 0xFFFFFFFF}, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {counter_column_token_t{backtrace_column_uid_t(2), "Counters", "Key #9", 65, 1},
         with_text(with_text({0x02, 0x08}, "Counters", {0x06}), "Key #9", {0xC1, 0x00, 0x01})},
    };
}

TEST(metadata_token, every_kind_is_written_byte_exact_under_its_kind_and_reads_back_equal)
{
    const auto cases = encoding_cases();
    test::metadata_token_db_t db;
    for (const auto& c : cases) {
        write_metadata_token(db.directory(), c.token);
    }
    // Closes the database and opens it again for reading. The references come back in file order,
    // so token i belongs to case i.
    db.finish();

    const auto tokens = db.tokens();
    ASSERT_EQ(tokens.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The record kind is the index of the alternative in the variant, so reordering the
        // alternatives would change the stored format.
        EXPECT_EQ(tokens[i].kind, cases[i].token.index());
        const auto bytes = db.bytes_of(tokens[i]);
        EXPECT_EQ(bytes_of(bytes), cases[i].bytes);
        EXPECT_EQ(decode_metadata_token(tokens[i].kind, bytes), cases[i].token);
    }
}

TEST(metadata_token, bound_holds_the_largest_values)
{
    // 2^63 is the most negative 64-bit value and takes all ten bytes; 2^31 zero-extended takes five.
    const std::uint64_t big = 1ULL << 63;
    const std::string long_text(300, 'x');
    const std::vector<metadata_token_value_t> tokens = {
        unknown_image_symbol_token_t{global_symbol_uid_t(big)},
        kernel_symbol_token_t{global_symbol_uid_t(big), big, long_text, long_text},
        image_symbol_token_t{global_symbol_uid_t(big), global_symbol_uid_t(big),
                             images::image_instance_uid_t(big), images::symbol_uid_t(big),
                             images::inlined_subroutine_uid_t(big), long_text, long_text, big},
        column_token_t{backtrace_column_uid_t(big), long_text, long_text},
        metric_counter_token_t{backtrace_column_uid_t(big), 0x80000000},
        counter_column_token_t{backtrace_column_uid_t(big), long_text, long_text, 0x80000000, big},
    };
    for (const auto& token : tokens) {
        SCOPED_TRACE(token.index());
        std::vector<std::byte> buffer(metadata_token_bound(token));
        const auto rest = encode_metadata_token(buffer, token);
        // The encoder returns the unused end of the buffer. The bound has to be exact for the two
        // kinds made of integers alone, here 10 bytes and 10 + 5 bytes; the kinds with strings may
        // leave some over.
        if (std::holds_alternative<unknown_image_symbol_token_t>(token) || std::holds_alternative<metric_counter_token_t>(token)) {
            EXPECT_TRUE(rest.empty());
        }
        EXPECT_EQ(decode_metadata_token(token.index(), std::span(buffer).first(buffer.size() - rest.size())), token);
        // One byte less than the encoding used has to trip the assertion.
        std::vector<std::byte> short_buffer(buffer.size() - rest.size() - 1);
        test::expect_assertion([&] { encode_metadata_token(short_buffer, token); }, "unexpected short write");
    }
}

std::vector<std::byte> to_bytes(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::byte> out;
    for (const std::uint8_t b : bytes) {
        out.push_back(std::byte(b));
    }
    return out;
}

TEST(metadata_token, decoding_keeps_low_bits_of_32_bit_fields_clamps_strings_and_ignores_trailing_bytes)
{
    // Key 2^32 + 7 keeps 7; a trailing byte is left alone.
    EXPECT_EQ(decode_metadata_token(4, to_bytes({0x03, 0x87, 0x80, 0x80, 0x80, 0x10, 0x55})),
              metadata_token_value_t(metric_counter_token_t{backtrace_column_uid_t(3), 7}));

    // A title claiming 100 bytes holds the rest of the token.
    const auto clamped = to_bytes(with_text({0x04, 0x01, 'G', 0xE4, 0x00}, "ab"));
    // 0xE4 0x00 is 100: the second byte is needed because bit 6 of 0x64 would read as a sign. Two
    // bytes are left after it, so the title becomes "ab".
    EXPECT_EQ(decode_metadata_token(3, clamped),
              metadata_token_value_t(column_token_t{backtrace_column_uid_t(4), "G", "ab"}));

    // Dropping the uid, the length 1 and 'G' leaves the title string alone. Decoding moves the
    // span past what it used, here to the end.
    std::span<const std::byte> in = clamped;
    in = in.subspan(3);
    EXPECT_EQ(decode_packed_string(in), "ab");
    EXPECT_TRUE(in.empty());
}

TEST(metadata_token, malformed_tokens_fail_with_the_readers_texts)
{
    struct case_t {
        std::uint64_t kind;
        std::vector<std::uint8_t> bytes;
        std::string failure;
    };
    // Kind 63 comes with no bytes and still reports the unexpected kind, so the kind is judged
    // before the contents. The last row keeps the continuation bit set beyond the ten bytes a
    // 64-bit value can take, which counts as an invalid encoding rather than a short chunk.
    const std::vector<case_t> cases = {
        {6, {0x01}, "Unexpected metadata token"},
        {63, {}, "Unexpected metadata token"},
        {0, {}, "failed to unpack value; chunk too short"},
        {4, {0x01}, "failed to unpack value; chunk too short"},
        // The group runs past the end, so the title finds nothing left.
        {3, with_text({0x01, 0x09}, "abc"), "failed to unpack value; chunk too short"},
        // counter_column: the CPU id and value are not optional.
        {5, with_text(with_text({0x01, 0x01}, "G", {0x01}), "T", {0x01}), "failed to unpack value; chunk too short"},
        {0, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         "failed to unpack value; invalid encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto bytes = to_bytes(c.bytes);
        test::expect_assertion([&] { decode_metadata_token(c.kind, bytes); }, c.failure);
    }
}

}
}
