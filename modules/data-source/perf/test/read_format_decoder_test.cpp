#include "data-source/perf/codec/read_format_decoder.hpp"

#include "data-source/perf/types.hpp"
#include "perf_test_builders.hpp"

#include <gtest/gtest.h>

namespace corvane::ds::perf {
namespace {

using test::append_le;
using test::bytes_t;
using test::codec_failure;
using test::record_reader_t;
using rf = perf_read_format_t;

constexpr const char* context = "proc.record.legacy_keys.read_format";

bytes_t raw_words(const std::vector<std::uint64_t>& words)
{
    bytes_t out;
    for (const auto w : words) {
        append_le(out, w, 8);
    }
    return out;
}

struct block_case_t {
    const char* name;
    std::uint64_t read_format;
    std::vector<std::uint64_t> words;
    perf_read_values_t expected;
};

/// Blocks every encoding reads alike: read_format with ID, so the sample id never enters.
const block_case_t common_cases[] = {
    {"value, time_enabled, id", rf::total_time_enabled | rf::id, {100, 7, 42}, {7, 0, {{42, 100, 0}}}},
    {"both times and lost", rf::total_time_enabled | rf::total_time_running | rf::id | rf::lost,
     {100, 7, 8, 42, 3}, {7, 8, {{42, 100, 3}}}},
    {"group of two with lost, in block order", rf::group | rf::id | rf::lost,
     {2, 10, 5, 1, 20, 4, 2}, {0, 0, {{5, 10, 1}, {4, 20, 2}}}},
    {"empty group", rf::group | rf::id | rf::total_time_running, {0, 9}, {0, 9, {}}},
};

TEST(decode_read_format_bytes, decodes_raw_blocks)
{
    for (const auto& c : common_cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = raw_words(c.words);
        codec::byte_cursor_t cursor(bytes);
        EXPECT_EQ(decode_read_format_bytes(context, c.read_format, cursor), c.expected);
        EXPECT_TRUE(cursor.empty());
    }
}

TEST(decode_read_format_packed, decodes_packed_blocks_and_takes_the_sample_id_without_id)
{
    std::vector<block_case_t> cases(std::begin(common_cases), std::end(common_cases));
    cases.push_back({"no ID: the sample's id", 0, {55}, {0, 0, {{7, 55, 0}}}});
    cases.push_back({"no ID with lost", rf::lost, {55, 2}, {0, 0, {{7, 55, 2}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record_reader_t r(test::packed_record(8, c.words));
        EXPECT_EQ(decode_read_format_packed("perf_record_read", c.read_format, 7, r.cursor), c.expected);
        EXPECT_FALSE(r.cursor.has_words());
        // Decoded into the values of an earlier, larger block, nothing of that one stays.
        perf_read_values_t reused{3, 4, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
        record_reader_t again(test::packed_record(8, c.words));
        decode_read_format_packed("perf_record_read", c.read_format, 7, again.cursor, reused);
        EXPECT_EQ(reused, c.expected);
        EXPECT_FALSE(again.cursor.has_words());
    }
}

// Skipping leaves the record where decoding leaves it, with the words after the block unread.
TEST(skip_read_format_packed, ends_where_decoding_ends)
{
    for (const auto& c : common_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> words = c.words;
        words.insert(words.end(), {1ull << 50, 3});
        record_reader_t decoded(test::packed_record(8, words));
        record_reader_t skipped(test::packed_record(8, words));
        decode_read_format_packed("perf_record_read", c.read_format, 7, decoded.cursor);
        skip_read_format_packed("perf_record_read", c.read_format, skipped.cursor);
        EXPECT_EQ(skipped.cursor.offset(), decoded.cursor.offset());
        EXPECT_EQ(skipped.cursor.words_left(), 2u);
        EXPECT_EQ(skipped.cursor.read_word(), 1ull << 50);
    }
}

TEST(decode_read_format, rejects_read_formats_it_cannot_decode)
{
    struct case_t {
        std::uint64_t read_format;
        bool raw;
    };
    const case_t cases[] = {
        {32, true}, {32, false}, {rf::group, true}, {rf::group | rf::lost, false}, {rf::total_time_enabled, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read_format);
        const auto failure = codec_failure([&] {
            if (c.raw) {
                const auto bytes = raw_words({1, 2, 3, 4});
                codec::byte_cursor_t cursor(bytes);
                decode_read_format_bytes(context, c.read_format, cursor);
            }
            else {
                record_reader_t r(test::packed_record(8, {1, 2, 3, 4}));
                decode_read_format_packed("perf_record_sample", c.read_format, 0, r.cursor);
            }
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, 20);
        EXPECT_EQ(failure->second, std::string(c.raw ? context : "perf_record_sample")
                                       + ": Invalid read_format value, unable to decode read format record");
    }
}

TEST(decode_read_format, a_group_count_larger_than_the_block_is_too_short_without_reserving_it)
{
    const std::uint64_t huge = 1ull << 40;
    // Counts whose entries' words overflow 64 bits run out of words as well.
    for (const std::uint64_t count : {huge, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        for (const bool keep : {true, false}) {
            record_reader_t r(test::packed_record(8, {count, 1, 2, 3, 4, 5}));
            const auto failure = codec_failure([&] {
                if (keep) {
                    decode_read_format_packed("perf_record_read", rf::group | rf::id | rf::lost, 0, r.cursor);
                }
                else {
                    skip_read_format_packed("perf_record_read", rf::group | rf::id | rf::lost, r.cursor);
                }
            });
            ASSERT_TRUE(failure) << count << " " << keep;
            EXPECT_EQ(failure->second, "perf-record-parser: Input too short") << count << " " << keep;
        }
    }
    {
        const auto bytes = raw_words({huge, 1, 2, 3});
        const auto failure = codec_failure([&] {
            codec::byte_cursor_t cursor(bytes);
            decode_read_format_bytes(context, rf::group | rf::id, cursor);
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->second, std::string(context) + ": Input too short");
    }
    for (const bool keep : {true, false}) {
        record_reader_t r(test::packed_record(8, {huge, 1, 2, 3}));
        const auto failure = codec_failure([&] {
            if (keep) {
                decode_read_format_packed("perf_record_read", rf::group | rf::id, 0, r.cursor);
            }
            else {
                skip_read_format_packed("perf_record_read", rf::group | rf::id, r.cursor);
            }
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->second, "perf-record-parser: Input too short");
    }
}

TEST(decode_read_format, raw_blocks_cut_off_fail_with_the_context)
{
    const auto bytes = raw_words({100, 7});
    const auto failure = codec_failure([&] {
        codec::byte_cursor_t cursor(bytes);
        decode_read_format_bytes(context, rf::total_time_enabled | rf::id, cursor);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->first, 2);
    EXPECT_EQ(failure->second, std::string(context) + ": Input too short");
}

}
}
