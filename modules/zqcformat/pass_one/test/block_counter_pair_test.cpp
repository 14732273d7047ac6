#include "zqcformat/pass_one/block_counter_pair.hpp"

#include "core/codec_error.hpp"
#include "core/packed_int.hpp"
#include "core/processor_features.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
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

#if defined(__x86_64__) && defined(__GNUC__)
/// What a reader makes of a block that starts with a pair: the pair and where it stops, or the
/// error it throws.
struct pair_outcome_t {
    std::int32_t key = 0;
    std::int64_t value = 0;
    std::size_t end = 0;
    std::string error;

    bool operator==(const pair_outcome_t&) const = default;
};

template <typename Reader>
pair_outcome_t read_first_pair(const std::vector<std::byte>& bytes, Reader read)
{
    corvane::codec::byte_cursor_t cursor(bytes);
    pair_outcome_t out;
    try {
        const block_counter_pair_t pair = read(cursor);
        out.key = pair.key;
        out.value = pair.value;
        out.end = cursor.offset();
    }
    catch (const codec_exception_t& e) {
        out.error = std::to_string(e.code().value()) + " " + e.what();
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const pair_outcome_t& o)
{
    return os << o.key << " " << o.value << " up to " << o.end << " [" << o.error << "]";
}

// Pairs of every key and value length with 0 to 16 bytes behind them, so that both the gathered
// fields and the byte-wise reads near the end are met; every cut-off of them; and over-long keys
// and values with sound bytes behind, which the gather passes on to the byte-wise reads.
TEST(block_counter_pair, the_bmi2_reader_reads_and_fails_as_the_general_reader_does)
{
    if (!processor_has_bmi2()) {
        GTEST_SKIP() << "the processor has no BMI2";
    }
    // Each block with whether it must fail: nullopt for nine and ten-byte values, left to the
    // byte-wise reader to judge.
    std::vector<std::pair<std::vector<std::byte>, std::optional<bool>>> blocks;
    const std::vector<std::int64_t> keys = {0, -1, 1, 2, 17, 63, -64, 64, -65, 300, std::int64_t{1} << 40, -5};
    for (const std::int64_t key : keys) {
        for (const std::int64_t value : values_of_every_length()) {
            std::vector<std::byte> pair = packed(key);
            const std::vector<std::byte> v = packed(value);
            pair.insert(pair.end(), v.begin(), v.end());
            for (std::size_t cut = 0; cut < pair.size(); ++cut) {
                blocks.emplace_back(std::vector<std::byte>(pair.begin(), pair.begin() + static_cast<std::ptrdiff_t>(cut)),
                                    true);
            }
            for (std::size_t after = 0; after <= 16; ++after) {
                for (const std::byte filler : {std::byte{0x80}, std::byte{0x00}}) {
                    std::vector<std::byte> bytes = pair;
                    bytes.insert(bytes.end(), after, filler);
                    blocks.emplace_back(std::move(bytes), false);
                }
            }
        }
    }
    for (std::size_t continued = 8; continued <= 12; ++continued) {
        std::vector<std::byte> long_field(continued, std::byte{0xFF});
        long_field.push_back(std::byte{0x01});
        std::vector<std::byte> long_value = {std::byte{0x11}};
        long_value.insert(long_value.end(), long_field.begin(), long_field.end());
        std::vector<std::byte> long_key = long_field;
        long_key.push_back(std::byte{0x05});
        for (std::vector<std::byte> bytes : {long_value, long_key}) {
            bytes.insert(bytes.end(), 16, std::byte{0x01});
            blocks.emplace_back(std::move(bytes), continued >= 10 ? std::optional<bool>(true) : std::nullopt);
        }
    }
    for (const auto& [bytes, fails] : blocks) {
        const pair_outcome_t general = read_first_pair(bytes, [](auto& c) { return read_block_counter_pair(c); });
        const pair_outcome_t bmi2 = read_first_pair(bytes, [](auto& c) { return read_block_counter_pair_bmi2(c); });
        ASSERT_EQ(bmi2, general) << testing::PrintToString(bytes);
        if (fails) {
            ASSERT_EQ(!bmi2.error.empty(), *fails) << testing::PrintToString(bytes) << ": " << bmi2;
        }
    }
}
#endif

// Runs of counter values with keys and values of every length, ended by a control pair or by
// the end of the block, at every distance from the end: the skip stops where reading pair by
// pair meets the first control pair, having counted the values before it.
TEST(block_counter_pair, skipping_values_stops_at_the_first_control_pair_as_reading_does)
{
    // Keys keep their low 32 bits: 2^40 + 7 is the counter 7.
    const std::vector<std::int64_t> value_keys = {3, 17, 63, -2, -64, 64, -65, 300, (std::int64_t{1} << 40) + 7};
    const std::vector<std::int64_t> values = values_of_every_length();
    const std::vector<std::vector<std::int64_t>> endings = {{}, {0, 5}, {-1, 5}, {1, -1}, {2, 3}, {2, 3, 17, 4}};
    for (std::size_t run = 0; run <= values.size(); run += 3) {
        for (const auto& ending : endings) {
            std::vector<std::byte> bytes;
            for (std::size_t i = 0; i < run; ++i) {
                for (const std::int64_t field : {value_keys[i % value_keys.size()], values[i]}) {
                    const std::vector<std::byte> p = packed(field);
                    bytes.insert(bytes.end(), p.begin(), p.end());
                }
            }
            for (const std::int64_t field : ending) {
                const std::vector<std::byte> p = packed(field);
                bytes.insert(bytes.end(), p.begin(), p.end());
            }
            corvane::codec::byte_cursor_t expected(bytes);
            std::uint64_t expected_count = 0;
            for (corvane::codec::byte_cursor_t next = expected; !next.empty(); expected = next) {
                if (!is_counter_value_key(read_block_counter_pair(next).key)) {
                    break;
                }
                ++expected_count;
            }
            ASSERT_EQ(expected_count, run);
            corvane::codec::byte_cursor_t cursor(bytes);
            EXPECT_EQ(skip_counter_values(cursor), expected_count) << run << " values, ending of " << ending.size();
            EXPECT_EQ(cursor.position, expected.position) << run << " values, ending of " << ending.size();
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
        // Skipping values meets the damage as reading does, also behind a run of sound values;
        // with nothing left it merely stops.
        std::vector<std::byte> behind_values;
        for (int i = 0; i < 3; ++i) {
            behind_values.insert(behind_values.end(), {std::byte{0x11}, std::byte{0x05}});
        }
        behind_values.insert(behind_values.end(), bytes.begin(), bytes.end());
        const std::vector<std::pair<std::string, std::function<void()>>> readers = {
            {"read", [&] { corvane::codec::byte_cursor_t cursor(bytes); (void)read_block_counter_pair(cursor); }},
            {"skip", [&] { corvane::codec::byte_cursor_t cursor(bytes); (void)skip_counter_values(cursor); }},
            {"skip behind values",
             [&] { corvane::codec::byte_cursor_t cursor(behind_values); (void)skip_counter_values(cursor); }},
        };
        for (const auto& [reader, run] : readers) {
            if (bytes.empty() && reader != "read") {
                corvane::codec::byte_cursor_t cursor(behind_values);
                EXPECT_EQ(skip_counter_values(cursor), 3u);
                EXPECT_TRUE(cursor.empty());
                continue;
            }
            try {
                run();
                ADD_FAILURE() << c.name << ", " << reader << ": no error";
            }
            catch (const codec_exception_t& e) {
                EXPECT_EQ(e.code(), make_error_code(c.error)) << c.name << ", " << reader;
                EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
                    << c.name << ", " << reader << ": " << e.what();
            }
        }
    }
}

}
}
