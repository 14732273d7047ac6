#include "zqcformat/pass_one/counter_value_windows.hpp"

#include "core/codec_error.hpp"
#include "core/packed_int.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::zqcformat::codec {
namespace {

void append_packed(std::vector<std::byte>& bytes, std::int64_t value)
{
    std::vector<std::byte> field(corvane::codec::max_packed_int_size);
    field.resize(corvane::codec::pack_int(field.data(), field.size(), value));
    bytes.insert(bytes.end(), field.begin(), field.end());
}

/// Where a skip from the start of a block stops and what it counted, or the error it threw.
struct skip_outcome_t {
    std::uint64_t count = 0;
    std::size_t end = 0;
    std::string error;

    bool operator==(const skip_outcome_t&) const = default;
};

std::ostream& operator<<(std::ostream& os, const skip_outcome_t& o)
{
    return os << o.count << " up to " << o.end << " [" << o.error << "]";
}

template <typename Skip>
skip_outcome_t skip_from_start(const std::vector<std::byte>& bytes, Skip skip)
{
    corvane::codec::byte_cursor_t cursor(bytes);
    skip_outcome_t out;
    try {
        out.count = skip(cursor);
        out.end = cursor.offset();
    }
    catch (const codec_exception_t& e) {
        out.error = std::to_string(e.code().value()) + " " + e.what();
    }
    return out;
}

/// Reading pair by pair up to the first control pair, which stays unread.
std::uint64_t walk_pairs(corvane::codec::byte_cursor_t& cursor)
{
    std::uint64_t count = 0;
    while (!cursor.empty()) {
        const std::byte* const at = cursor.position;
        if (!is_counter_value_key(read_block_counter_pair_bytewise(cursor).key)) {
            cursor.position = at;
            break;
        }
        ++count;
    }
    return count;
}

/// A value of each length from one to ten bytes, both signs.
std::vector<std::int64_t> values_of_every_length()
{
    std::vector<std::int64_t> values = {0, -1, 5, -64, std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min()};
    for (unsigned bits = 6; bits < 63; bits += 7) {
        values.push_back(std::int64_t{1} << bits);
        values.push_back(-(std::int64_t{1} << bits) - 1);
    }
    return values;
}

// Runs of counter values whose keys take one or more bytes (2^40 + 9 keeps the counter 9 in its
// low bits) and whose values take one to ten bytes, behind 0 to 40 bytes of one-byte pairs so that
// every pair meets every place in a window, each ended by a control pair, by the block's end, by
// a cut at every byte of its last pair, or by an over-long value: the skip counts, stops and
// fails where reading pair by pair does.
TEST(counter_value_windows, skip_counts_stops_and_fails_as_reading_pair_by_pair_does)
{
    const std::vector<std::int64_t> keys = {3, 63, -2, -64, 64, -65, 300, (std::int64_t{1} << 40) + 9};
    const std::vector<std::int64_t> values = values_of_every_length();
    const std::vector<std::vector<std::int64_t>> endings = {{}, {0, 7}, {-1, 300}, {1, -1}, {2, 3, 17, 4}};
    std::vector<std::vector<std::byte>> blocks;
    for (std::size_t lead = 0; lead <= 20; ++lead) {
        std::vector<std::byte> prefix;
        for (std::size_t i = 0; i < lead; ++i) {
            prefix.insert(prefix.end(), {std::byte{0x11}, static_cast<std::byte>(i % 60)});
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            for (std::size_t v = 0; v < values.size(); ++v) {
                std::vector<std::byte> run = prefix;
                // The pair under test among sound one-byte pairs of three-byte values.
                append_packed(run, keys[k]);
                append_packed(run, values[v]);
                for (std::size_t i = 0; i < 4; ++i) {
                    append_packed(run, 13);
                    append_packed(run, 1'000'000);
                }
                append_packed(run, keys[k]);
                const std::size_t last_pair = run.size() - 1;
                append_packed(run, values[(v + 3) % values.size()]);
                for (const auto& ending : endings) {
                    std::vector<std::byte> bytes = run;
                    for (const std::int64_t field : ending) {
                        append_packed(bytes, field);
                    }
                    blocks.push_back(std::move(bytes));
                }
                for (std::size_t cut = last_pair; cut < run.size(); ++cut) {
                    blocks.emplace_back(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(cut));
                }
                std::vector<std::byte> overlong = run;
                overlong.push_back(std::byte{0x11});
                overlong.insert(overlong.end(), 10, std::byte{0xFF});
                overlong.insert(overlong.end(), {std::byte{0x01}, std::byte{0x11}, std::byte{0x01}});
                blocks.push_back(std::move(overlong));
            }
        }
    }
    std::size_t failures = 0;
    for (const auto& bytes : blocks) {
        const skip_outcome_t expected = skip_from_start(bytes, walk_pairs);
        ASSERT_EQ(skip_from_start(bytes, skip_counter_values_in_windows), expected) << testing::PrintToString(bytes);
        failures += expected.error.empty() ? 0 : 1;
    }
    // The table meets both ends: cut and over-long values fail, the rest are counted.
    EXPECT_GT(failures, 0u);
    EXPECT_LT(failures, blocks.size());
}

TEST(counter_value_windows, a_block_of_control_pairs_or_nothing_is_not_stepped_into)
{
    const std::vector<std::vector<std::uint8_t>> blocks = {
        {}, {0x00, 0x05}, {0x7f, 0x05}, {0x02, 0x01, 0x11, 0x05}, {0x80, 0x00, 0x05, 0x11, 0x05}};
    for (const auto& raw : blocks) {
        std::vector<std::byte> bytes;
        for (const std::uint8_t b : raw) {
            bytes.push_back(static_cast<std::byte>(b));
        }
        corvane::codec::byte_cursor_t cursor(bytes);
        EXPECT_EQ(skip_counter_values_in_windows(cursor), 0u) << testing::PrintToString(bytes);
        EXPECT_EQ(cursor.offset(), 0u) << testing::PrintToString(bytes);
    }
}

}
}
