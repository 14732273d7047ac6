/*
 * Pins down how the bytes of a record turn into typed values. The tests build a record as a string
 * with an explicit length and describe a field over it by hand or through a parsed format. They
 * then compare the result of read_tracepoint_value, or of the four integer readers, with the
 * expected value. Two outcomes are kept apart: a field that runs past the record gives an empty
 * result, while a size or count that its kind cannot have throws an assertion failure.
 */
#include "data-source/ftrace/tracepoint_value.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "test_support/assertion_text.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

using vt = tracepoint_value_type_t;

// The span points into the string without copying, so the string has to outlive it.
std::span<const std::byte> bytes_of(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// The size is that of one element: an integer field with count 3 and size 2 covers six bytes. A
// data location takes size 4, its own word, and a dynamic array takes size 0.
tracepoint_field_t field_of(vt type, std::uint32_t offset, std::uint32_t count, std::uint32_t size, bool is_signed = false)
{
    return tracepoint_field_t{{"t", type, count, size, is_signed}, "f", offset};
}

TEST(tracepoint_value, reads_texts_by_the_zero_byte_rule_of_their_kind)
{
    // The length is given because the text holds zero bytes, which would otherwise end it early.
    // The literal is split before "ab" because a hexadecimal escape would swallow the letters a
    // and b as further digits.
    const std::string record("\x08\x00\x04\x00"   // data location: offset 8, length 4
                             "\x06\x00\x0b\x00"   // data location running past the end
                             "ab\0\0"              // the located text
                             "xy\0z",
                             16);
    // The word's low half is the offset and its high half the length, so 08 00 04 00 selects bytes
    // 8 to 11. Of "ab\0\0" the last byte is dropped and the zero before it stays, which gives
    // three bytes.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::dataloc, 0, 1, 4), bytes_of(record)),
              tracepoint_value_t(std::string("ab\0", 3)));
    // Offset 6 plus length 11 ends at 17, one past the 16-byte record, so the value is the first
    // alternative, the one that stands for no value.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::dataloc, 4, 1, 4), bytes_of(record)).index(), 0u);
    EXPECT_EQ(read_tracepoint_value(field_of(vt::character, 8, 4, 1), bytes_of(record)),
              tracepoint_value_t(std::string("ab\0", 3)));
    // A dynamic array ends at its first zero byte, so the "z" behind it is left out.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::dynarray, 12, 1, 0), bytes_of(record)),
              tracepoint_value_t(std::string("xy")));
    // The array starts exactly at the end of the record, where no byte is left to read.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::dynarray, 16, 1, 0), bytes_of(record)).index(), 0u);
    EXPECT_EQ(read_tracepoint_value(field_of(vt::character, 14, 4, 1), bytes_of(record)).index(), 0u);
}

TEST(tracepoint_value, reads_booleans_arrays_and_raw_bytes_with_their_tags)
{
    const std::string record("\x01\x00\x02\x00\x03\x00\xff", 7);
    EXPECT_EQ(read_tracepoint_value(field_of(vt::boolean, 0, 1, 1), bytes_of(record)), tracepoint_value_t(true));
    // Bytes 01 00 02 give true, false, true: a boolean is any non-zero byte, not just 1.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::boolean, 0, 3, 1), bytes_of(record)),
              tracepoint_value_t(std::vector<bool>{true, false, true}));
    EXPECT_EQ(read_tracepoint_value(field_of(vt::integer, 0, 3, 2), bytes_of(record)),
              tracepoint_value_t(std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(read_tracepoint_value(field_of(vt::integer, 2, 2, 2, true), bytes_of(record)),
              tracepoint_value_t(std::vector<std::int16_t>{2, 3}));
    // A count of zero still yields an empty vector whose element type follows from the size,
    // rather than no value.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::integer, 0, 0, 4), bytes_of(record)),
              tracepoint_value_t(std::vector<std::uint32_t>{}));
    EXPECT_EQ(read_tracepoint_value(field_of(vt::other, 6, 1, 1), bytes_of(record)), tracepoint_value_t(std::uint8_t{0xff}));
    // Raw data of one byte is a plain number, but an element of three bytes becomes a vector of
    // its bytes.
    EXPECT_EQ(read_tracepoint_value(field_of(vt::other, 4, 1, 3), bytes_of(record)),
              tracepoint_value_t(std::vector<std::uint8_t>{3, 0, 0xff}));
    EXPECT_THROW(read_tracepoint_value(field_of(vt::boolean, 0, 1, 2), bytes_of(record)), assertion_failure_t);
    EXPECT_THROW(read_tracepoint_value(field_of(vt::dataloc, 0, 1, 2), bytes_of(record)), assertion_failure_t);
    EXPECT_THROW(read_tracepoint_value(field_of(static_cast<vt>(9), 0, 1, 1), bytes_of(record)), assertion_failure_t);
}

TEST(tracepoint_value, a_field_of_a_size_its_kind_cannot_have_fails_with_the_checked_condition)
{
    // A format can declare a dynamic array or a data location of any size.
    tracepoint_format_registry_t registry;
    // Both sizes are declared as 8, which parsing accepts, so the mismatch shows up when the value
    // is read.
    registry.add({linux_tracepoint_fmt_event_t::type_t::format,
                  "name: test_sizes\nID: 9\nformat:\n"
                  "\tfield:char buf[];\toffset:0;\tsize:8;\tsigned:0;\n"
                  "\tfield:__data_loc char[] name;\toffset:8;\tsize:8;\tsigned:0;\n\n"
                  "print fmt: \"%s\", __get_str(name)\n"});
    const tracepoint_format_t* format = registry.find_format(9);
    ASSERT_NE(format, nullptr);
    ASSERT_EQ(format->fields.size(), 2u);
    // Sixteen bytes cover both declared fields, 0 to 7 and 8 to 15, so the failures come from the
    // size and not from a short record.
    const std::string record(16, 'a');
    struct case_t {
        tracepoint_field_t field;
        std::string failure;
    };
    // The expected texts are the checked conditions word for word, so rewording a check in the
    // reader means changing them here too.
    const std::vector<case_t> cases{
        {format->fields[0], "tf.type.size == 0"},
        {format->fields[1], "size == 4"},
        // Parsed formats never give these; a field built by hand can.
        {field_of(vt::boolean, 0, 1, 2), "tf.type.size == 1"},
        {field_of(vt::character, 0, 4, 2), "tf.type.size == 1"},
        {field_of(vt::dataloc, 0, 2, 4), "tf.type.count == 1"},
        {field_of(vt::dynarray, 0, 2, 0), "tf.type.count == 1"},
        {field_of(static_cast<vt>(9), 0, 1, 1), "unexpected tracepoint_value_type_t"},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(test::assertion_text([&] { read_tracepoint_value(c.field, bytes_of(record)); }), c.failure)
            << c.field.type.type_name << " " << c.field.name;
    }
}

TEST(tracepoint_value, integer_readers_extend_by_their_own_rules)
{
    // The unsigned readers extend with zeros even when the field is signed: a signed byte 0xff
    // reads as 255. The signed readers follow the field's sign, giving -1 or 255 for that byte.
    // The 32-bit readers refuse 8-byte fields, but the int reader takes an unsigned 0xffffffff and
    // reinterprets it as -1.
    struct case_t {
        std::uint32_t size;
        bool is_signed;
        std::uint64_t bits;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint32_t> u32;
        std::optional<std::int32_t> i32;
        std::optional<std::int64_t> i64;
    };
    const std::vector<case_t> cases = {
        {1, true, 0xff, 255, 255, -1, -1},
        {1, false, 0xff, 255, 255, 255, 255},
        {2, true, 0xfffe, 0xfffe, 0xfffe, -2, -2},
        {4, true, 0xfffffffd, 0xfffffffd, 0xfffffffd, -3, -3},
        {4, false, 0xffffffff, 0xffffffff, 0xffffffff, -1, 0xffffffff},
        {8, true, ~std::uint64_t{3}, ~std::uint64_t{3}, std::nullopt, std::nullopt, -4},
        {8, false, ~std::uint64_t{0}, ~std::uint64_t{0}, std::nullopt, std::nullopt, -1},
    };
    for (const case_t& c : cases) {
        std::string record(8, '\0');
        // Stores the low byte first, so 0xfffe of size 2 becomes fe ff. The rest of the eight
        // bytes stays zero, so a reader that took too many bytes of a negative value would lose
        // its sign.
        for (std::uint32_t i = 0; i < c.size; ++i) {
            record[i] = static_cast<char>((c.bits >> (8 * i)) & 0xff);
        }
        const tracepoint_field_t field = field_of(vt::integer, 0, 1, c.size, c.is_signed);
        // On failure the message is size and sign run together: "21" is a signed field of two
        // bytes.
        EXPECT_EQ(read_tracepoint_u64(field, bytes_of(record)), c.u64) << c.size << c.is_signed;
        EXPECT_EQ(read_tracepoint_u32(field, bytes_of(record)), c.u32) << c.size << c.is_signed;
        EXPECT_EQ(read_tracepoint_int(field, bytes_of(record)), c.i32) << c.size << c.is_signed;
        EXPECT_EQ(read_tracepoint_i64(field, bytes_of(record)), c.i64) << c.size << c.is_signed;
        // A record one byte short of the field gives nothing.
        const std::string cut = record.substr(0, c.size - 1);
        // For a one-byte field the cut record is empty.
        EXPECT_EQ(read_tracepoint_u64(field, bytes_of(cut)), std::nullopt);
        EXPECT_EQ(read_tracepoint_i64(field, bytes_of(cut)), std::nullopt);
    }
    const std::string record("\x01\x00\x00\x00", 4);
    // All three fields fit into the four bytes, so the refusal is due to their kind or, for the
    // pair of integers, to a count other than one.
    for (const tracepoint_field_t& field : {field_of(vt::boolean, 0, 1, 1), field_of(vt::character, 0, 4, 1),
                                            field_of(vt::integer, 0, 2, 2)}) {
        EXPECT_EQ(read_tracepoint_u64(field, bytes_of(record)), std::nullopt);
        EXPECT_EQ(read_tracepoint_u32(field, bytes_of(record)), std::nullopt);
        EXPECT_EQ(read_tracepoint_int(field, bytes_of(record)), std::nullopt);
        EXPECT_EQ(read_tracepoint_i64(field, bytes_of(record)), std::nullopt);
    }
}

}
}
