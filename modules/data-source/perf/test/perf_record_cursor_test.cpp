#include "data-source/perf/codec/perf_record_cursor.hpp"

#include "perf_test_builders.hpp"

#include <gtest/gtest.h>

namespace corvane::ds::perf {
namespace {

using test::append_packed;
using test::bytes_t;
using test::codec_failure;
using test::header_word;
using test::packed_record;
using test::record_reader_t;

TEST(read_perf_record_header, splits_kernel_and_daemon_headers)
{
    struct case_t {
        const char* name;
        std::uint64_t word;
        perf_record_header_t expected;
    };
    const case_t cases[] = {
        {"kernel record", header_word(9, 40, 0x4002), {9, 0x4002, 40, 5}},
        {"size not a multiple of 8 rounds up", header_word(3, 13), {3, 0, 13, 2}},
        {"daemon record: misc bits widen the size", header_word(0x8001, 8, 1), {0x8001, 0, 65536 + 8, 8193}},
        {"largest kernel type", header_word(0x7FFF, 8, 7), {0x7FFF, 7, 8, 1}},
        {"size 0", header_word(1, 0), {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t bytes;
        append_packed(bytes, static_cast<std::int64_t>(c.word));
        codec::byte_cursor_t block(bytes);
        const auto h = read_perf_record_header(block);
        EXPECT_EQ(h.type, c.expected.type);
        EXPECT_EQ(h.misc, c.expected.misc);
        EXPECT_EQ(h.size, c.expected.size);
        EXPECT_EQ(h.words, c.expected.words);
        EXPECT_TRUE(block.empty());
    }
}

TEST(read_perf_record_header, reads_headers_of_every_length_as_the_packed_reader_does_whatever_follows)
{
    // Headers with room after them take the one-load path; each must end where the general
    // reader ends and give its value, also for nine- and ten-byte words, and leave over-long
    // words to the general reader's error.
    std::vector<std::uint64_t> words{header_word(9, 40, 0x4002), header_word(0x8001, 8, 1), header_word(1, 0xFFF8),
                                     header_word(0x7FFF, 0xFFF8, 0xFFFF), ~std::uint64_t{0}, 0, 1};
    for (int bit = 0; bit < 64; ++bit) {
        words.push_back(std::uint64_t{1} << bit);
        words.push_back((std::uint64_t{1} << bit) - 1);
        words.push_back(~std::uint64_t{0} << bit);
    }
    for (const std::uint64_t word : words) {
        for (const std::size_t trailing : {0u, 1u, 9u, 16u}) {
            bytes_t bytes;
            append_packed(bytes, static_cast<std::int64_t>(word));
            const std::size_t length = bytes.size();
            bytes.insert(bytes.end(), trailing, std::byte{0xFF});
            codec::byte_cursor_t block(bytes);
            const perf_record_header_t h = read_perf_record_header(block);
            codec::byte_cursor_t general(bytes);
            const auto expected = static_cast<std::uint64_t>(codec::read_packed_int("test", general));
            const auto high = static_cast<std::uint32_t>(expected >> 32);
            const bool kernel = static_cast<std::uint32_t>(expected) <= 0x7FFF;
            EXPECT_EQ(h.type, static_cast<std::uint32_t>(expected)) << word;
            EXPECT_EQ(h.misc, kernel ? (high & 0xFFFF) : 0u) << word;
            EXPECT_EQ(h.size, kernel ? (high >> 16) : (high & 0xFFFF) * 65536u + (high >> 16)) << word;
            EXPECT_EQ(static_cast<std::size_t>(block.position - block.begin), length) << word << " " << trailing;
        }
    }
    // An eleventh byte, and a word cut off by the block's end, fail as the general reader does.
    bytes_t over_long(10, std::byte{0x80});
    over_long.insert(over_long.end(), {std::byte{0x01}, std::byte{0}, std::byte{0}});
    bytes_t cut(9, std::byte{0x80});
    for (const bytes_t& bytes : {over_long, cut}) {
        codec::byte_cursor_t block(bytes);
        codec::byte_cursor_t general(bytes);
        const auto ours = codec_failure([&] { read_perf_record_header(block); });
        const auto theirs = codec_failure([&] { codec::read_packed_int(perf_record_value_context, general); });
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours, theirs);
    }
}

TEST(perf_record_cursor, reads_words_of_every_length_and_stops_at_the_declared_size)
{
    const std::vector<std::uint64_t> body{0, 63, 64, ~std::uint64_t{0}, 1ull << 63, 0x123456789ABCDEFull,
                                          static_cast<std::uint64_t>(-64)};
    auto bytes = packed_record(9, body);
    append_packed(bytes, 5);  // the next record's first byte
    record_reader_t r(bytes);
    for (const auto w : body) {
        EXPECT_EQ(r.cursor.read_word(), w);
    }
    EXPECT_FALSE(r.cursor.has_words());
    const auto failure = codec_failure([&] { r.cursor.read_word(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "perf-record-parser: Input too short");
    EXPECT_EQ(r.cursor.bytes().remaining(), 1u);
}

#if defined(__x86_64__) && defined(__GNUC__)
TEST(perf_record_cursor, the_bmi2_reader_gives_what_read_word_gives_at_every_length_and_near_the_block_end)
{
    if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2")) {
        GTEST_SKIP() << "the processor has no BMI2";
    }
    // Each length's edges on both sides of zero; the record ends the block, so its last words
    // sit within eight bytes of the end, where both take the full reader.
    std::vector<std::uint64_t> body{0, ~std::uint64_t{0}, 1ull << 63, ~std::uint64_t{0} >> 1};
    for (unsigned bits = 6; bits < 63; bits += 7) {
        const std::int64_t edge = std::int64_t{1} << bits;
        for (const std::int64_t v : {edge - 1, edge, -edge, -edge - 1, edge + 0x55}) {
            body.push_back(static_cast<std::uint64_t>(v));
        }
    }
    record_reader_t general(packed_record(9, body));
    record_reader_t gathered(packed_record(9, body));
    for (std::size_t i = 0; i < body.size(); ++i) {
        EXPECT_EQ(gathered.cursor.read_word_bmi2(), general.cursor.read_word()) << i;
        EXPECT_EQ(gathered.cursor.offset(), general.cursor.offset()) << i;
    }
    const auto too_short = codec_failure([&] { gathered.cursor.read_word_bmi2(); });
    ASSERT_TRUE(too_short);
    EXPECT_EQ(too_short->second, "perf-record-parser: Input too short");

    // A word cut off by the block's end, and an over-long one, fail as read_word fails.
    bytes_t over_long(11, std::byte{0xFF});
    over_long.push_back(std::byte{0});
    for (const bytes_t& tail : {bytes_t{std::byte{0x80}}, over_long}) {
        bytes_t bytes;
        append_packed(bytes, static_cast<std::int64_t>(header_word(9, 16)));
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        record_reader_t a(bytes);
        record_reader_t b(bytes);
        const auto theirs = codec_failure([&] { a.cursor.read_word(); });
        const auto ours = codec_failure([&] { b.cursor.read_word_bmi2(); });
        ASSERT_TRUE(theirs);
        EXPECT_EQ(ours, theirs);
    }
}
#endif

TEST(perf_record_cursor, words_cut_off_or_over_long_fail_with_the_value_context)
{
    struct case_t {
        const char* name;
        bytes_t tail;
        int code;
    };
    const case_t cases[] = {
        {"block ends inside a word", {std::byte{0x80}}, 2},
        {"block ends before a word", {}, 2},
        {"eleven-byte word", bytes_t(10, std::byte{0xFF}), 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t bytes;
        append_packed(bytes, static_cast<std::int64_t>(header_word(9, 16)));
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        if (c.code == 15) {
            bytes.push_back(std::byte{0});
        }
        record_reader_t r(bytes);
        const auto failure = codec_failure([&] { r.cursor.read_word(); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, c.code);
        EXPECT_EQ(failure->second.substr(0, 23), "perf_data.record.value:");
    }
}

TEST(perf_record_cursor, read_words_appends_what_single_reads_give_and_keeps_their_errors)
{
    const std::vector<std::uint64_t> body{7, ~std::uint64_t{0} - 511, 0x7FFF12345678ull, 1ull << 63, 0, 300};
    struct case_t {
        const char* name;
        bytes_t bytes;
        std::uint64_t n;
        /// The start of the error's text, empty when the read succeeds.
        std::string error;
    };
    bytes_t cut_off = packed_record(9, body);
    // The block ends inside the fourth word, a ten-byte one.
    cut_off.resize(cut_off.size() - 10);
    // Two bytes left of a record of six one-byte words.
    bytes_t short_block = packed_record(9, {1, 2, 3, 4, 5, 6});
    short_block.resize(short_block.size() - 4);
    // Two short words, then an eleven-byte one, with the block going on past it.
    bytes_t eleven;
    append_packed(eleven, static_cast<std::int64_t>(header_word(9, 8 * 6)));
    append_packed(eleven, 1);
    append_packed(eleven, 2);
    eleven.insert(eleven.end(), 10, std::byte{0x80});
    eleven.push_back(std::byte{0});
    eleven.insert(eleven.end(), 16, std::byte{0});
    const case_t cases[] = {
        {"fewer than the record holds", packed_record(9, body), 4, ""},
        {"every word", packed_record(9, body), body.size(), ""},
        {"none", packed_record(9, body), 0, ""},
        {"more than the record holds", packed_record(9, body), 1ull << 40, "perf-record-parser: Input too short"},
        {"block ends inside a word", cut_off, 5, "perf_data.record.value:"},
        {"block ends before the declared words", short_block, 6, "perf_data.record.value:"},
        {"eleven-byte word", eleven, 4, "perf_data.record.value:"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        record_reader_t bulk(c.bytes);
        record_reader_t single(c.bytes);
        std::vector<std::uint64_t> read{42};
        std::vector<std::uint64_t> expected{42};
        const auto failure = codec_failure([&] { bulk.cursor.read_words(c.n, read); });
        const auto single_failure = codec_failure([&] {
            for (std::uint64_t i = 0; i < c.n; ++i) {
                expected.push_back(single.cursor.read_word());
            }
        });
        ASSERT_EQ(failure.has_value(), !c.error.empty());
        ASSERT_EQ(single_failure.has_value(), !c.error.empty());
        if (failure) {
            EXPECT_EQ(failure->second.substr(0, c.error.size()), c.error);
            EXPECT_EQ(failure, single_failure);
            continue;
        }
        EXPECT_EQ(read, expected);
        EXPECT_EQ(bulk.cursor.offset(), single.cursor.offset());
        EXPECT_EQ(bulk.cursor.words_left(), body.size() - c.n);
    }
}

TEST(perf_record_cursor, skip_rest_consumes_the_record_and_gives_its_packed_size)
{
    auto bytes = packed_record(1, {1, 300, 70000});
    const auto record_size = bytes.size();
    append_packed(bytes, 0x11);
    record_reader_t r(bytes);
    r.cursor.read_word();
    EXPECT_EQ(r.cursor.skip_rest(0), record_size);
    EXPECT_EQ(r.cursor.offset(), record_size);
    EXPECT_EQ(r.cursor.skip_rest(0), record_size) << "nothing left to skip";
}

TEST(perf_record_cursor, read_string_takes_char_arrays_to_the_first_nul)
{
    struct case_t {
        const char* name;
        std::vector<std::uint64_t> words;
        std::string expected;
        std::size_t words_after;
    };
    const auto abc = test::char_array_words("abcdefghij");
    const case_t cases[] = {
        {"two words", abc, "abcdefghij", 0},
        {"nul ends the text, later words stay", {abc[0], abc[1], 77}, "abcdefghij", 1},
        {"exactly eight characters then a zero word", test::char_array_words("12345678"), "12345678", 0},
        {"no nul: every byte read", {0x4847464544434241ull}, "ABCDEFGH", 0},
        {"no words", {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record_reader_t r(packed_record(1, c.words));
        EXPECT_EQ(r.cursor.read_string(), c.expected);
        EXPECT_EQ(r.cursor.words_left(), c.words_after);
    }
}

TEST(perf_record_cursor, read_bytes_takes_sized_fields)
{
    const std::string twelve = "0123456789ab";
    struct case_t {
        const char* name;
        std::string bytes;
        std::size_t words;
    };
    const case_t cases[] = {
        {"empty", "", 1},
        {"three bytes fit in the size word", "xyz", 1},
        {"four bytes fit in the size word", "wxyz", 1},
        {"twelve bytes need one more word", twelve, 2},
        {"thirteen need two more", twelve + "c", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = test::sized_bytes_words(c.bytes);
        EXPECT_EQ(words.size(), c.words);
        for (const bool keep : {true, false}) {
            record_reader_t r(packed_record(0x8001, words));
            if (keep) {
                const auto got = r.cursor.read_bytes();
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), got.size()), c.bytes);
            }
            else {
                r.cursor.skip_bytes();
            }
            EXPECT_FALSE(r.cursor.has_words());
        }
    }
}

TEST(perf_record_cursor, try_read_rest_takes_long_words_up_to_the_block_end_and_refuses_a_cut_one)
{
    // Nine- and ten-byte words (times, a stray user frame) where the record ends the block.
    struct case_t {
        const char* name;
        std::vector<std::uint64_t> body;
    };
    const case_t cases[] = {
        {"ten-byte word last", {1, 2, ~std::uint64_t{0} >> 1}},
        {"nine-byte word last", {1, 1ull << 56}},
        {"long words only", {1ull << 56, ~std::uint64_t{0} >> 1, 1ull << 62}},
        {"short words only", {0, 63, 64}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        record_reader_t r(packed_record(9, c.body));
        std::vector<std::uint64_t> words(c.body.size());
        ASSERT_TRUE(r.cursor.try_read_rest(words.data()));
        EXPECT_EQ(words, c.body);
        EXPECT_FALSE(r.cursor.has_words());
        EXPECT_EQ(r.cursor.bytes().remaining(), 0u);
    }
    // The last word's final byte missing: refused, the cursor left for read_word to report it.
    bytes_t cut = packed_record(9, {1, ~std::uint64_t{0} >> 1});
    cut.pop_back();
    record_reader_t r(cut);
    std::vector<std::uint64_t> words(2);
    EXPECT_FALSE(r.cursor.try_read_rest(words.data()));
    EXPECT_EQ(r.cursor.words_left(), 2u);
    EXPECT_EQ(r.cursor.read_word(), 1u);
    const auto failure = codec_failure([&] { r.cursor.read_word(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "perf_data.record.value: Input too short");
}

TEST(perf_record_cursor, a_sized_field_longer_than_its_record_is_too_short_without_reserving_its_size)
{
    for (const bool keep : {true, false}) {
        // Declares 4 GiB - 1 bytes in a record of three words.
        record_reader_t r(packed_record(0x8001, {0xFFFFFFFFull | (0x41424344ull << 32), 1, 2}));
        const auto failure = codec_failure([&] {
            if (keep) {
                r.cursor.read_bytes();
            }
            else {
                r.cursor.skip_bytes();
            }
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->second, "perf-record-parser: Input too short");
    }
}

}
}

namespace corvane::ds::perf {
namespace {

/// Steps a xorshift generator: spread-out values for words of mixed lengths.
void next_xorshift(std::uint64_t& x)
{
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
}

TEST(perf_record_cursor, skip_words_lands_where_reading_word_by_word_does)
{
    // Words of every encoded length from one to ten bytes, in a mixed order.
    std::vector<std::uint64_t> body;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200; ++i) {
        next_xorshift(x);
        body.push_back(x >> (x % 64));
        body.push_back(static_cast<std::uint64_t>(-static_cast<std::int64_t>(i)));
    }
    const auto bytes = test::packed_record(9, body);
    for (std::uint64_t n = 0; n <= body.size(); n += 7) {
        SCOPED_TRACE(n);
        record_reader_t bulk(bytes);
        record_reader_t single(bytes);
        bulk.cursor.skip_words(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            single.cursor.skip_word();
        }
        EXPECT_EQ(bulk.cursor.offset(), single.cursor.offset());
        EXPECT_EQ(bulk.cursor.words_left(), single.cursor.words_left());
        if (n < body.size()) {
            EXPECT_EQ(bulk.cursor.read_word(), body[n]);
        }
    }
}

struct skip_case_t {
    const char* name;
    std::vector<std::uint64_t> body;
};

/// The case's record after lead one-byte words of its block: skip_words(n) lands where n single
/// skips do, for every n, and the next word reads back.
void expect_skip_words_like_single_words(const skip_case_t& c, std::size_t lead)
{
    bytes_t bytes;
    for (std::size_t i = 0; i < lead; ++i) {
        append_packed(bytes, 0);
    }
    const bytes_t record = packed_record(9, c.body);
    bytes.insert(bytes.end(), record.begin(), record.end());
    for (std::uint64_t n = 0; n <= c.body.size(); ++n) {
        SCOPED_TRACE(std::string(c.name) + ", lead " + std::to_string(lead) + ", n " + std::to_string(n));
        codec::byte_cursor_t block(bytes);
        block.position += lead;
        const perf_record_header_t header = read_perf_record_header(block);
        perf_record_cursor_t bulk(block, header.words);
        perf_record_cursor_t single(block, header.words);
        bulk.skip_words(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            single.skip_word();
        }
        ASSERT_EQ(bulk.offset(), single.offset());
        ASSERT_EQ(bulk.words_left(), single.words_left());
        if (n < c.body.size()) {
            ASSERT_EQ(bulk.read_word(), c.body[n]);
        }
    }
}

TEST(perf_record_cursor, skip_words_of_short_words_ends_at_every_count_and_block_offset)
{
    std::vector<std::uint64_t> small(70);
    std::vector<std::uint64_t> mixed;
    for (std::uint64_t i = 0; i < 70; ++i) {
        small[i] = i % 50;
        // One to three bytes, with a long word now and then inside a run of short ones.
        mixed.push_back(i % 11 == 5 ? ~std::uint64_t{0} / 3 : (i * 37) % 9000);
    }
    const skip_case_t cases[] = {{"one-byte words", small}, {"one to three bytes, some long", mixed}};
    for (const skip_case_t& c : cases) {
        // A record further into its block, so the words meet sixteen-byte windows at each offset.
        for (std::size_t lead = 0; lead < 16; ++lead) {
            expect_skip_words_like_single_words(c, lead);
        }
    }
}

TEST(perf_record_cursor, skip_words_meets_thirty_two_byte_windows_at_every_offset)
{
    std::vector<std::uint64_t> short_words;
    std::vector<std::uint64_t> with_long_words;
    for (std::uint64_t i = 0; i < 120; ++i) {
        // One to four bytes each.
        const unsigned bits = 7 * static_cast<unsigned>(i % 4 + 1) - 1;
        short_words.push_back((i * 2654435761u) & ((std::uint64_t{1} << bits) - 1));
        // Nine- and ten-byte words now and then, some in a window's first bytes, some across its end.
        with_long_words.push_back(i % 13 == 4 ? ~std::uint64_t{0} / 3 : i % 17 == 9 ? std::uint64_t{1} << 56 : i * 5);
    }
    const skip_case_t cases[] = {{"one to four bytes", short_words}, {"with nine and ten bytes", with_long_words}};
    for (const skip_case_t& c : cases) {
        for (std::size_t lead = 0; lead < 40; ++lead) {
            expect_skip_words_like_single_words(c, lead);
        }
    }
}

TEST(perf_record_cursor, read_words_meets_thirty_two_byte_windows_at_every_offset)
{
    // Words of every encoded length from one to ten bytes, in a mixed order, as in a callchain of
    // user and kernel addresses.
    std::vector<std::uint64_t> body;
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 90; ++i) {
        next_xorshift(x);
        body.push_back(i % 3 == 0 ? x >> (x % 64) : i % 3 == 1 ? 0x7F0000000000ull + (x & 0xFFFFFFFF)
                                                               : ~std::uint64_t{0} - (x & 0xFFFFFF));
    }
    for (std::size_t lead = 0; lead < 40; ++lead) {
        bytes_t bytes;
        for (std::size_t i = 0; i < lead; ++i) {
            append_packed(bytes, 0);
        }
        const bytes_t record = packed_record(9, body);
        bytes.insert(bytes.end(), record.begin(), record.end());
        for (std::uint64_t n = 0; n <= body.size(); ++n) {
            SCOPED_TRACE("lead " + std::to_string(lead) + ", n " + std::to_string(n));
            codec::byte_cursor_t block(bytes);
            block.position += lead;
            const perf_record_header_t header = read_perf_record_header(block);
            perf_record_cursor_t bulk(block, header.words);
            perf_record_cursor_t single(block, header.words);
            std::vector<std::uint64_t> read;
            bulk.read_words(n, read);
            ASSERT_EQ(read.size(), n);
            for (std::uint64_t i = 0; i < n; ++i) {
                ASSERT_EQ(read[i], single.read_word()) << i;
            }
            ASSERT_EQ(bulk.offset(), single.offset());
            ASSERT_EQ(bulk.words_left(), single.words_left());
        }
    }
}

TEST(perf_record_cursor, skip_words_keeps_the_errors_of_single_words)
{
    // Two short words, then an eleven-byte one.
    bytes_t bytes;
    append_packed(bytes, static_cast<std::int64_t>(header_word(9, 8 * 6)));
    append_packed(bytes, 1);
    append_packed(bytes, 2);
    bytes.insert(bytes.end(), 10, std::byte{0x80});
    bytes.push_back(std::byte{0});
    bytes.insert(bytes.end(), 16, std::byte{0});
    {
        record_reader_t r(bytes);
        const auto failure = codec_failure([&] { r.cursor.skip_words(4); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, 15);
    }
    // More words asked for than the record holds: the record's words are read, then it fails.
    record_reader_t r(packed_record(9, {1, 2, 3}));
    const auto failure = codec_failure([&] { r.cursor.skip_words(1ull << 40); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "perf-record-parser: Input too short");
    EXPECT_FALSE(r.cursor.has_words());
}

}
}
