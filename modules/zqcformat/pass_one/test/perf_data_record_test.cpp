/*
 * Checks the reader of one perf data block: a packed device number, a four-byte little-endian
 * length and that many bytes. The reader returns pointers into the input and moves the cursor to
 * the block's end, so blocks can be read back to back. When the input ends early, the error names
 * the field that was being read.
 */
#include "zqcformat/pass_one/perf_data_record.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture/byte_writer.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace corvane::zqcformat::codec {
namespace {

corvane::codec::byte_cursor_t cursor_over(const std::string& bytes)
{
    return corvane::codec::byte_cursor_t(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

TEST(read_perf_data_record, gives_the_block_and_moves_past_it)
{
    test::byte_writer_t bytes;
    bytes.byte(12).packed(300).u32_le(3).bytes("abc").packed(1).u32_le(0);
    corvane::codec::byte_cursor_t cursor = cursor_over(bytes.data());
    // The type byte is skipped by hand, yet it counts in the offset: 1 for it, 2 for the packed
    // 300 and 4 for the length give 7.
    cursor.position += 1;

    const perf_data_record_t first = read_perf_data_record(cursor);
    EXPECT_EQ(first.device_no, 300u);
    EXPECT_EQ(first.offset_in_frame, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.begin), 3), "abc");
    EXPECT_EQ(first.end - first.begin, 3);
    EXPECT_EQ(cursor.position, first.end);

    const perf_data_record_t empty = read_perf_data_record(cursor);
    EXPECT_EQ(empty.device_no, 1u);
    EXPECT_EQ(empty.begin, empty.end);
    EXPECT_TRUE(cursor.empty());
}

TEST(read_perf_data_record, names_the_field_that_is_cut_off)
{
    struct case_t {
        std::string bytes;
        const char* context;
    };
    // The cases cut the input ever later: no number, a two-byte number without its second byte, a
    // length of fewer than four bytes, and 4 bytes promised with 3 present. In the last one, the
    // low three bytes of the length alone would read 3 and fit "abc".
    const case_t cases[] = {
        {test::byte_writer_t().data(), "perf_data.record.device_no"},
        {test::byte_writer_t().packed(0x80).data().substr(0, 1), "perf_data.record.device_no"},
        {test::byte_writer_t().packed(0).bytes("\x03\x00\x00").data(), "perf_data.record.length"},
        {test::byte_writer_t().packed(0).u32_le(4).bytes("abc").data(), "perf_data.record"},
        // Every byte of the length counts: its top byte alone makes it too long.
        {test::byte_writer_t().packed(0).u32_le(0x01000003).bytes("abc").data(), "perf_data.record"},
    };
    for (const case_t& c : cases) {
        corvane::codec::byte_cursor_t cursor = cursor_over(c.bytes);
        try {
            read_perf_data_record(cursor);
            ADD_FAILURE() << c.context;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), codec_error_t::input_too_short) << c.context;
            EXPECT_EQ(std::string(e.what()), std::string(c.context) + ": Input too short");
        }
    }
}

}
}
