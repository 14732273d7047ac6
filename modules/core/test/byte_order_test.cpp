/*
 * Checks the fixed-width reads in both byte orders and the conversion of a number to a byte order.
 */
#include "core/byte_order.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <array>

namespace corvane {
namespace {

TEST(byte_order, reads_each_width_in_both_orders_at_an_offset)
{
    // The 0xAA in front would show up in a result that ignored the offset, and eight bytes from
    // offset 1 end exactly at the last element, so the 64-bit reads also test the upper bound.
    const std::array<std::byte, 9> bytes{std::byte{0xAA}, std::byte{0x01}, std::byte{0x02}, std::byte{0x03},
                                         std::byte{0x04}, std::byte{0x05}, std::byte{0x06}, std::byte{0x07},
                                         std::byte{0x88}};
    const std::span<const std::byte> span(bytes);
    EXPECT_EQ(read_u8(span, 8), 0x88u);
    EXPECT_EQ(read_u16(byte_order_t::little_endian, span, 1), 0x0201u);
    EXPECT_EQ(read_u16(byte_order_t::big_endian, span, 1), 0x0102u);
    EXPECT_EQ(read_u32(byte_order_t::little_endian, span, 1), 0x04030201u);
    EXPECT_EQ(read_u32(byte_order_t::big_endian, span, 1), 0x01020304u);
    EXPECT_EQ(read_u64(byte_order_t::little_endian, span, 1), 0x8807060504030201u);
    EXPECT_EQ(read_u64(byte_order_t::big_endian, span, 1), 0x0102030405060788u);
}

TEST(byte_order, only_zero_and_one_are_byte_orders)
{
    EXPECT_EQ(to_byte_order(0), byte_order_t::little_endian);
    EXPECT_EQ(to_byte_order(1), byte_order_t::big_endian);
    try {
        (void)to_byte_order(2);
        // Reached only if the conversion returns normally instead of throwing.
        FAIL() << "2 is no byte order";
    } catch (const assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "unexpected byte order");
    }
}

}
}
