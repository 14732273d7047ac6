/*
 * Checks byte order, sub-readers and bounds of the byte buffer reader on ten fixed bytes, all
 * different, so that a wrong offset or order changes the result.
 */
#include "core/types/byte_buffer_reader.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace corvane {
namespace {

const std::array<std::byte, 10> bytes = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x04},
                                         std::byte{0x05}, std::byte{0x06}, std::byte{0x07}, std::byte{0x08},
                                         std::byte{0x09}, std::byte{0xFA}};

// Returns the text of the assertion failure thrown by f, or an empty string if f returns normally.
// Other exceptions pass through.
std::string failure_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const assertion_failure_t& e) {
        return e.what();
    }
    return "";
}

TEST(byte_buffer_reader, reads_in_the_reader_byte_order_whatever_the_host)
{
    const byte_buffer_reader_t le(bytes);
    const byte_buffer_reader_t be(bytes, byte_buffer_reader_t::big_endian);
    EXPECT_EQ(le.read_u32(0), 0x04030201u);
    EXPECT_EQ(be.read_u32(0), 0x01020304u);
    EXPECT_EQ(le.read_u64(2), 0xFA09080706050403u);
    EXPECT_EQ(be.read_u64(2), 0x03040506070809FAu);
    EXPECT_EQ(be.read_u32(6), 0x070809FAu);
}

TEST(byte_buffer_reader, sub_readers_advance_and_keep_the_byte_order)
{
    byte_buffer_reader_t file(bytes, byte_buffer_reader_t::big_endian);
    const byte_buffer_reader_t first = file.read(4);
    EXPECT_EQ(file.offset(), 4u);
    // A sub-reader counts from its own start, not from its place in the parent.
    EXPECT_EQ(first.offset(), 0u);
    EXPECT_EQ(first.read_u32(0), 0x01020304u);
    const byte_buffer_reader_t second = file.read(6);
    EXPECT_EQ(second.read_u32(2), 0x070809FAu);
    EXPECT_EQ(file.remaining(), 0u);
}

TEST(byte_buffer_reader, reads_past_the_end_fail_with_the_check_text)
{
    byte_buffer_reader_t r(bytes);
    EXPECT_EQ(failure_of([&] { (void)r.read_u32(7); }), "(offset + 4) <= buffer.size()");
    EXPECT_EQ(failure_of([&] { (void)r.read_u64(3); }), "(offset + 8) <= buffer.size()");
    // The sum wraps around to 5 here, which a plain comparison with the size would accept.
    EXPECT_EQ(failure_of([&] { (void)r.read_u64(SIZE_MAX - 2); }), "(offset + 8) <= buffer.size()");
    EXPECT_EQ(failure_of([&] { (void)r.read(11); }), "(offset + len) <= buffer.size()");
    (void)r.read(8);
    // From offset 8 this length wraps to 7, so it too must be caught before the addition is
    // trusted.
    EXPECT_EQ(failure_of([&] { (void)r.read(SIZE_MAX); }), "(offset + len) <= buffer.size()");
    // The failed read must not have moved the offset: exactly two bytes are left.
    EXPECT_EQ(failure_of([&] { (void)r.read(2); }), "");
}

}
}
