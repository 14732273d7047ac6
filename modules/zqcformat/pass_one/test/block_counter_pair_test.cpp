#include "zqcformat/pass_one/block_counter_pair.hpp"

#include "core/codec_error.hpp"
#include "core/packed_int.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::zqcformat::codec {
namespace {

std::vector<std::byte> packed(std::int64_t value)
{
    std::vector<std::byte> bytes(corvane::codec::max_packed_int_size);
    bytes.resize(corvane::codec::pack_int(bytes.data(), bytes.size(), value));
    return bytes;
}

std::vector<std::int64_t> values_of_every_length()
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> values = {0, 1, -1, 63, 64, -64, -65, max, min};
    for (unsigned bits = 13; bits < 63; bits += 7) {
        const std::int64_t top = (std::int64_t{1} << bits) - 1;
        values.insert(values.end(), {top, top + 1, -top - 1, -top - 2});
    }
    return values;
}

// Every key and value length, followed by 0 to 16 bytes of the next field (continuation bytes,
// which a decoder that overruns the field would take in): the pair reads as the byte-wise
// decoders read it, and the cursor stops at its end.
TEST(block_counter_pair, reads_each_field_as_the_packed_field_decoders_do)
{
    const std::vector<std::int64_t> keys = {0, -1, 1, 2, 17, 300, std::int64_t{1} << 40, -5};
    for (const std::int64_t key : keys) {
        for (const std::int64_t value : values_of_every_length()) {
            std::vector<std::byte> pair = packed(key);
            const std::vector<std::byte> v = packed(value);
            pair.insert(pair.end(), v.begin(), v.end());
            for (std::size_t after = 0; after <= 16; ++after) {
                std::vector<std::byte> bytes = pair;
                bytes.insert(bytes.end(), after, std::byte{0x80});
                corvane::codec::byte_cursor_t cursor(bytes);
                corvane::codec::byte_cursor_t expected_cursor(bytes);
                const block_counter_pair_t read = read_block_counter_pair(cursor);
                const std::int32_t expected_key = read_packed_i32("key", expected_cursor);
                const std::int64_t expected_value = corvane::codec::read_packed_int("value", expected_cursor);
                ASSERT_EQ(read.key, expected_key) << key << " " << value << " +" << after;
                ASSERT_EQ(read.value, expected_value) << key << " " << value << " +" << after;
                ASSERT_EQ(cursor.position, expected_cursor.position) << key << " " << value << " +" << after;
                ASSERT_EQ(cursor.offset(), pair.size());
            }
        }
    }
}

TEST(block_counter_pair, a_short_or_overlong_pair_fails_with_its_field)
{
    struct case_t {
        const char* name;
        std::vector<std::uint8_t> bytes;
        codec_error_t error;
        std::string field;
    };
    const std::vector<std::uint8_t> overlong(11, 0x80);
    std::vector<std::uint8_t> overlong_value = {0x11};
    overlong_value.insert(overlong_value.end(), overlong.begin(), overlong.end());
    overlong_value.insert(overlong_value.end(), 8, 0x01);
    const std::vector<case_t> cases = {
        {"nothing", {}, codec_error_t::input_too_short, "block_counter.record.key"},
        {"key only", {0x11}, codec_error_t::input_too_short, "block_counter.record.value"},
        {"value cut", {0x11, 0x80, 0x80}, codec_error_t::input_too_short, "block_counter.record.value"},
        {"key overlong", std::vector<std::uint8_t>(20, 0x80), codec_error_t::invalid_packed_int, "block_counter.record.key"},
        {"value overlong", overlong_value, codec_error_t::invalid_packed_int, "block_counter.record.value"},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> bytes;
        for (const auto b : c.bytes) {
            bytes.push_back(static_cast<std::byte>(b));
        }
        corvane::codec::byte_cursor_t cursor(bytes);
        try {
            (void)read_block_counter_pair(cursor);
            ADD_FAILURE() << c.name << ": no error";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(c.error)) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

}
}
