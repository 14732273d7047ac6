/*
 * Checks how perf sample records are decoded. Lists of 64-bit words are packed into records and
 * run through the parser's static functions, and the sample, the cursor position or the failure is
 * compared with what is expected. A table leads from a record's id, or from a default key, to the
 * attribute whose sample type says which fields follow. Two depths read the same bytes: full keeps
 * the fields, timing keeps only what is needed for indexing and must still end or fail as full
 * does. The largest test also holds the decoder against its stepwise counterpart over many damaged
 * records.
 */
#include "data-source/perf/codec/ring_buffer_parser.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perf/codec/perf_record_cursor.hpp"
#include "data-source/perf/types.hpp"
#include "perf_test_builders.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace corvane::ds::perf {
namespace {

using st = perf_sample_type_t;
using rf = perf_read_format_t;
using test::attr_with;
using test::codec_failure;
using test::make_table;
using test::packed_record;
using test::record_reader_t;

// The low half is pid 10 and the high half tid 11, as a sample's TID field packs both into one
// word. pid() and tid() must split it again.
constexpr std::uint64_t pid_tid = (std::uint64_t{11} << 32) | 10;
// 2^40 entries of eight bytes would be 8 TiB, so a decoder that reserved memory by this count
// before checking it against the words left would not get through.
constexpr std::uint64_t huge_count = 1ull << 40;
// 33 bits are set, one per register, so a register block under this mask carries 33 words and its
// highest register number is 32.
constexpr std::uint64_t aarch64_mask = (1ull << 33) - 1;  // x0..x30, sp, pc

// Packs the body as a record of type 9, perf's sample record, and decodes it into a fresh sample.
// Failures pass through to the caller, so tests that expect one wrap the call in codec_failure.
perf_sample_t decode(std::uint64_t common,
                     const perf_attr_table_t& table,
                     const std::vector<std::uint64_t>& body,
                     perf_sample_depth_t depth = perf_sample_depth_t::full)
{
    record_reader_t r(packed_record(9, body));
    perf_sample_t out;
    ring_buffer_parser_t::decode_sample(common, table, r.cursor, depth, out);
    return out;
}

TEST(decode_sample, finds_the_attribute_by_each_id_layout)
{
    struct case_t {
        const char* name;
        std::uint64_t common;
        std::uint64_t sample_type;
        // Unset where the record carries an id. Where it is set, the attribute is reached through
        // this key and the sample's id is expected to stay 0.
        std::optional<std::int32_t> default_key;
        std::vector<std::uint64_t> body;
    };
    // Words follow perf's field order, in which IDENTIFIER comes ahead of the other fields. The id
    // must be found before the attribute is known, so its place comes from the common type: index
    // 3 in the first case, index 0 in the second.
    const case_t cases[] = {
        {"ID after the leading fields of the common type", st::ip | st::tid | st::time | st::id | st::cpu,
         st::ip | st::tid | st::time | st::id | st::cpu | st::period, {}, {0x400000, pid_tid, 5000, 7, 3, 1000}},
        {"IDENTIFIER first", st::identifier, st::identifier | st::ip | st::tid | st::time | st::cpu | st::period, {},
         {7, 0x400000, pid_tid, 5000, 3, 1000}},
        {"no ids: the default attribute", st::ip | st::tid | st::time | st::cpu,
         st::ip | st::tid | st::time | st::cpu | st::period, 1, {0x400000, pid_tid, 5000, 3, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Id 7 leads to key 1 here. The last case reaches the same key without using it, since its
        // record holds no id.
        const auto table = make_table(c.common, {{1, attr_with(c.sample_type), {7}}}, c.default_key);
        for (const auto depth : {perf_sample_depth_t::full, perf_sample_depth_t::timing}) {
            const bool full = depth == perf_sample_depth_t::full;
            const auto s = decode(c.common, table, c.body, depth);
            EXPECT_EQ(s.attribute, table.find_by_key(1));
            EXPECT_EQ(s.key, 1);
            EXPECT_EQ(s.id, c.default_key ? 0u : 7u);
            EXPECT_EQ(s.time, 5000u);
            EXPECT_EQ(s.cpu, 3u);
            // Timing steps over what pass one does not index by.
            EXPECT_EQ(s.ip, full ? 0x400000u : 0u);
            EXPECT_EQ(s.pid(), full ? 10 : 0);
            EXPECT_EQ(s.tid(), full ? 11 : 0);
            EXPECT_EQ(s.period, full ? 1000u : 0u);
        }
    }
}

TEST(decode_sample, reads_the_variable_fields_in_full_and_only_walks_them_for_timing)
{
    const std::uint64_t type = st::tid | st::time | st::id | st::stream_id | st::cpu | st::read | st::callchain | st::raw
                               | st::branch_stack | st::regs_user | st::stack_user;
    // The third argument is the mask of user registers, which sets how many words follow the abi
    // word in the body.
    auto attr = attr_with(type, rf::group | rf::id, aarch64_mask);
    const auto table = make_table(st::tid | st::time | st::id | st::stream_id | st::cpu, {{1, attr, {7, 8}}});
    // The first five words are TID, TIME, ID, STREAM_ID and CPU, in the order of the common type.
    // The ids 7 and 8 in the group read both belong to the table's one attribute.
    std::vector<std::uint64_t> body{pid_tid, 5000, 7, 70, 2,
                                    2, 100, 7, 200, 8,             // group read: two entries
                                    3, ~std::uint64_t{0} - 511, 0x1000, 0x2000,  // call chain
    };
    for (const auto w : test::sized_bytes_words("raw-bytes")) {
        body.push_back(w);
    }
    body.insert(body.end(), {1, 0xA, 0xB, 0xC});  // branch stack
    body.push_back(2);                             // abi_64
    for (std::uint64_t reg = 0; reg < 33; ++reg) {
        body.push_back(0x100 + reg);
    }
    // A size of 16 and two data words. The decoder stops before them, which is why three words are
    // left at the end of this test.
    body.insert(body.end(), {16, 1, 2});  // stack_user: left to the rest of the record

    const auto full = decode(table.common_sample_type, table, body);
    EXPECT_EQ(full.stream_id, 70u);
    EXPECT_EQ(full.cpu, 2u);
    // The record puts the value before the id (100, 7), while an entry lists the id first. The
    // other numbers stay 0 because the read format asks for nothing more.
    EXPECT_EQ(full.read_values, (perf_read_values_t{0, 0, {{7, 100, 0}, {8, 200, 0}}}));
    EXPECT_EQ(full.callchain, (std::vector<std::uint64_t>{~std::uint64_t{0} - 511, 0x1000, 0x2000}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(full.raw.data()), full.raw.size()), "raw-bytes");
    EXPECT_EQ(full.branch_stack, (std::vector<perf_branch_entry_t>{{0xA, 0xB, 0xC}}));
    EXPECT_EQ(full.user_regs.abi, perf_sample_regs_abi_t::abi_64);
    EXPECT_TRUE(full.user_regs.aarch64_numbering);
    ASSERT_EQ(full.user_regs.registers.size(), 33u);
    // Register 32 is the program counter, and its word was written as 0x100 + 32 = 0x120.
    EXPECT_EQ(full.user_regs.program_counter(), 0x120u);

    // Timing has to follow the same counts to get past these fields, although it hands them back
    // empty.
    const auto timing = decode(table.common_sample_type, table, body, perf_sample_depth_t::timing);
    EXPECT_EQ(timing.time, 5000u);
    EXPECT_EQ(timing.cpu, 2u);
    EXPECT_TRUE(timing.read_values.entries.empty());
    EXPECT_TRUE(timing.callchain.empty());
    EXPECT_TRUE(timing.raw.empty());
    EXPECT_TRUE(timing.branch_stack.empty());
    EXPECT_TRUE(timing.user_regs.registers.empty());

    // Decoded over an earlier sample with more read values, a sample keeps none of them.
    for (const auto depth : {perf_sample_depth_t::full, perf_sample_depth_t::timing}) {
        // Starts with three read entries where the record holds two. Full must leave exactly those
        // two and timing must leave the default value, so appending to the old entries or passing
        // over the field untouched would both show.
        perf_sample_t reused = full;
        reused.read_values = {5, 6, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
        record_reader_t r(packed_record(9, body));
        ring_buffer_parser_t::decode_sample(table.common_sample_type, table, r.cursor, depth, reused);
        EXPECT_EQ(reused.read_values, depth == perf_sample_depth_t::full ? full.read_values : perf_read_values_t{});
    }

    // Both depths stop at the same word: the stack_user words are what is left.
    for (const auto depth : {perf_sample_depth_t::full, perf_sample_depth_t::timing}) {
        record_reader_t r(packed_record(9, body));
        perf_sample_t out;
        ring_buffer_parser_t::decode_sample(table.common_sample_type, table, r.cursor, depth, out);
        EXPECT_EQ(r.cursor.words_left(), 3u);
    }
}

TEST(decode_sample, optional_trailing_fields_stop_where_the_record_ends)
{
    // The attribute announces four variable fields, but the record ends after the time. That is no
    // failure, and the fields looked at below stay empty. A field that begins and is then cut
    // short is a different matter, covered by the next test.
    const auto attr = attr_with(st::time | st::callchain | st::raw | st::branch_stack | st::regs_user, 0, aarch64_mask);
    const auto table = make_table(st::time, {{1, attr, {}}}, 1);
    const auto s = decode(st::time, table, {5000});
    EXPECT_EQ(s.time, 5000u);
    EXPECT_TRUE(s.callchain.empty());
    EXPECT_EQ(s.user_regs, perf_register_values_t{});

    // A branch stack shorter than its count ends quietly at an entry boundary.
    const auto branches = decode(st::time, make_table(st::time, {{1, attr_with(st::time | st::branch_stack), {}}}, 1),
                                 {5000, huge_count, 1, 2, 3, 4, 5, 6});
    // Six words make two entries of three, and the count of 2^40 is not held against the record.
    // With only four words the second entry would be cut in the middle, which is expected to fail.
    EXPECT_EQ(branches.branch_stack, (std::vector<perf_branch_entry_t>{{1, 2, 3}, {4, 5, 6}}));
}

TEST(decode_sample, counts_larger_than_the_record_are_too_short_without_reserving_them)
{
    struct case_t {
        const char* name;
        std::uint64_t sample_type;
        std::uint64_t read_format;
        std::vector<std::uint64_t> body;
    };
    // A call chain fails even when it is short by one address: count 3 with two words left. A
    // branch stack is judged by whole entries instead, so it fails here because the fourth word
    // opens an entry that cannot be completed.
    const case_t cases[] = {
        {"call chain", st::time | st::callchain, 0, {5000, huge_count, 1, 2}},
        {"call chain one address short", st::time | st::callchain, 0, {5000, 3, 1, 2}},
        {"branch stack cut inside an entry", st::time | st::branch_stack, 0, {5000, huge_count, 1, 2, 3, 4}},
        {"group read", st::time | st::read, rf::group | rf::id, {5000, huge_count, 1, 2}},
        {"raw size", st::time | st::raw, 0, {5000, 0xFFFFFFFF, 1}},
        {"read value without its id", st::time | st::read, rf::id, {5000, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = make_table(st::time, {{1, attr_with(c.sample_type, c.read_format), {}}}, 1);
        for (const auto depth : {perf_sample_depth_t::full, perf_sample_depth_t::timing}) {
            const auto failure = codec_failure([&] { decode(st::time, table, c.body, depth); });
            // Guards the dereference below. An empty optional would mean that the decode went
            // through.
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->second, "perf-record-parser: Input too short");
        }
    }
}

TEST(decode_sample, a_record_cut_inside_its_fixed_fields_fails_alike_at_both_depths)
{
    // Timing steps over IP, TID, ADDR, STREAM_ID and PERIOD instead of decoding them: a record
    // that ends at any of them must fail as the full decode does.
    const std::uint64_t type = st::ip | st::tid | st::time | st::addr | st::id | st::stream_id | st::cpu | st::period;
    const auto table = make_table(type, {{1, attr_with(type), {7}}});
    const std::vector<std::uint64_t> whole{0x400000, pid_tid, 5000, 0x1000, 7, 70, 3, 1000};
    // Runs over lengths 0 to 7 of the eight words. The whole record is left out because it must
    // decode, which is checked after the loop.
    for (std::size_t words = 0; words < whole.size(); ++words) {
        SCOPED_TRACE(words);
        const std::vector<std::uint64_t> body(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(words));
        const auto full = codec_failure([&] { decode(type, table, body, perf_sample_depth_t::full); });
        const auto timing = codec_failure([&] { decode(type, table, body, perf_sample_depth_t::timing); });
        ASSERT_TRUE(full);
        // Both optionals hold the code and the message, so the depths must agree on the two
        // together.
        EXPECT_EQ(timing, full);
    }
    EXPECT_EQ(decode(type, table, whole, perf_sample_depth_t::timing).cpu, 3u);
}

TEST(decode_sample, fails_without_a_matching_attribute_or_with_mismatched_id_bits)
{
    struct case_t {
        const char* name;
        std::uint64_t common;
        std::uint64_t sample_type;
        std::vector<std::uint64_t> body;
        int code;
    };
    // In the first two cases the record's id is 99 while the table knows only 7, which gives code
    // 29. In the other three, id 7 does find the attribute, but its sample type disagrees with the
    // common type on the fields that locate the id, which gives code 16.
    const case_t cases[] = {
        {"unknown id", st::id | st::time, st::id | st::time, {5000, 99}, 29},
        {"unknown identifier", st::identifier, st::identifier | st::time, {99, 5000}, 29},
        {"attribute without ID under a common ID", st::id | st::time, st::time, {5000, 7}, 16},
        {"attribute with an extra leading field", st::id | st::time, st::id | st::time | st::ip, {5000, 7}, 16},
        {"identifier attribute under a common ID with an extra STREAM_ID", st::id, st::identifier | st::stream_id,
         {7}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = make_table(c.common, {{1, attr_with(c.sample_type), {7}}});
        const auto failure = codec_failure([&] { decode(c.common, table, c.body); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, c.code);
    }
    // The record holds no id and the table gets no default key, so the lookup has nothing to go by
    // even though an attribute is present.
    const auto table = make_table(st::time, {{1, attr_with(st::time), {}}});
    const auto failure = codec_failure([&] { decode(st::time, table, {5000}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second, "no matching attribute: Invalid perf data record - no attrib found for id");
}

/// What a decode gives: the sample (over an earlier sample's leftovers, which it must clear),
/// where the cursor stopped, or its failure.
struct decode_outcome_t {
    // Code and message of a codec failure. At most one of this and the assertion text is set, and
    // both are empty after a decode that went through.
    std::optional<std::pair<int, std::string>> codec;
    std::optional<std::string> assertion;
    perf_sample_t sample;
    std::uint64_t offset = 0;
    std::uint64_t words_left = 0;
};

using sample_decoder_t = void (*)(std::uint64_t,
                                  const perf_attr_table_t&,
                                  perf_record_cursor_t&,
                                  perf_sample_depth_t,
                                  perf_sample_t&);

// Runs either decoder through the shared function type, so that both start from the same bytes and
// the same leftovers. An exception of another type is not caught and fails the test.
decode_outcome_t decode_outcome(sample_decoder_t decoder,
                                std::uint64_t common,
                                const perf_attr_table_t& table,
                                const test::bytes_t& record,
                                perf_sample_depth_t depth)
{
    record_reader_t r(record);
    decode_outcome_t o;
    // These leftovers sit in fields that timing does not return or that a record may lack. If one
    // decoder clears such a field and the other does not, the comparison of their outcomes shows
    // it.
    o.sample.ip = o.sample.period = 99;
    o.sample.read_values = {5, 6, {{1, 2, 3}}};
    o.sample.callchain = {1, 2, 3};
    o.sample.raw = {std::byte{1}};
    o.sample.branch_stack = {{1, 2, 3}};
    o.sample.user_regs = {perf_sample_regs_abi_t::abi_64, {{30, 1}, {32, 2}}, true};
    try {
        decoder(common, table, r.cursor, depth, o.sample);
    }
    catch (const codec_exception_t& e) {
        o.codec = std::pair{e.code().value(), std::string(e.what())};
    }
    catch (const assertion_failure_t& e) {
        o.assertion = e.what();
    }
    // Read after the handlers, so that a failed decode reports its cursor position too. The two
    // decoders are compared on that as well.
    o.offset = r.cursor.offset();
    o.words_left = r.cursor.words_left();
    return o;
}

/// The failure and the fields pass one indexes by (what timing keeps).
auto timing_fields(const decode_outcome_t& o)
{
    // std::tie holds references, so the outcome must live as long as the tuple. The callers
    // compare two tuples within one expression.
    return std::tie(o.codec, o.assertion, o.sample.attribute, o.sample.key, o.sample.id, o.sample.time, o.sample.cpu);
}

/// Where the cursor stopped and the fields only the full decode keeps.
auto full_fields(const decode_outcome_t& o)
{
    const perf_sample_t& s = o.sample;
    // These are references into the outcome as well. They are compared between two decoders at one
    // depth, not between depths, because timing leaves the sample fields here empty.
    return std::tie(o.offset, o.words_left, s.ip, s.tid_word, s.addr, s.stream_id, s.period, s.read_values, s.callchain,
                    s.raw, s.branch_stack, s.user_regs);
}

/// A record whose word at index is packed in eleven bytes, one past the longest a word may take.
test::bytes_t record_with_overlong_word(const std::vector<std::uint64_t>& body, std::size_t index)
{
    test::bytes_t out;
    // The size counts eight bytes for each unpacked word plus the header: a body of three words
    // gives 32. It does not depend on the packed length, so the overlong word cannot make the
    // declared size wrong.
    test::append_packed(out, static_cast<std::int64_t>(test::header_word(9, 8 * (body.size() + 1))));
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i == index) {
            // In 0x80 the top bit says that another byte follows and the other seven bits are
            // zero. After ten of these the zero byte is the eleventh and would end the word.
            out.insert(out.end(), 10, std::byte{0x80});
            out.push_back(std::byte{0});
            continue;
        }
        test::append_packed(out, static_cast<std::int64_t>(body[i]));
    }
    return out;
}

TEST(decode_sample, takes_the_fields_of_a_sample_at_once_as_word_by_word_and_fails_alike)
{
    // Words of nine and ten bytes (times, stray frames) among short ones.
    constexpr std::uint64_t nine_bytes = 1ull << 56;
    // At seven bits a byte with the sign kept, 2^56 needs 58 bits and so nine bytes, while 2^63 -
    // 1 needs 64 bits and so ten.
    constexpr std::uint64_t ten_bytes = ~std::uint64_t{0} >> 1;
    // As a signed number this is -512, so it packs short despite its high bits. It goes into the
    // call chains as an entry like any address.
    constexpr std::uint64_t user = ~std::uint64_t{0} - 511;
    struct case_t {
        const char* name;
        std::uint64_t common;
        perf_event_attr_t attr;
        std::optional<std::int32_t> default_key;
        std::vector<std::uint64_t> body;
    };
    // One time word, the count and 300 addresses, 302 words in all.
    std::vector<std::uint64_t> long_chain{st::time, 300};
    for (std::uint64_t i = 0; i < 300; ++i) {
        long_chain.push_back(0x400000 + i);
    }
    // Five leading fields, a group read of two entries (100 for id 7, 200 for id 8) and a call
    // chain of three whose last address takes ten bytes.
    std::vector<std::uint64_t> everything{pid_tid, 5000, 7, 70, 2, 2, 100, 7, 200, 8, 3, user, 0x1000, ten_bytes};
    for (const auto w : test::sized_bytes_words("raw-bytes")) {
        everything.push_back(w);
    }
    // A branch count of 2 with its six words, then the register abi 2, which is abi_64.
    everything.insert(everything.end(), {2, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 2});
    for (std::uint64_t reg = 0; reg < 33; ++reg) {
        everything.push_back(0x100 + reg);
    }
    everything.insert(everything.end(), {16, 1, 2});
    const std::uint64_t group_type =
        st::identifier | st::ip | st::tid | st::time | st::cpu | st::period | st::read | st::callchain;
    // With these bits a group read is a count, two times and then three words per entry: value, id
    // and lost count. In the first case the entries are 900000, 7, 0 and 450000, 8, 1.
    const std::uint64_t group_read = rf::total_time_enabled | rf::total_time_running | rf::id | rf::group | rf::lost;
    const case_t cases[] = {
        {"group read with times and lost counts", st::identifier, attr_with(group_type, group_read), {},
         {7, 0x400000, pid_tid, nine_bytes, 3, 1000, 2, nine_bytes, ten_bytes, 900000, 7, 0, 450000, 8, 1, 4, user,
          0xaaaab0001000, nine_bytes, ten_bytes}},
        {"ID among the leading fields, one read value with its id", st::ip | st::tid | st::time | st::id | st::cpu,
         attr_with(st::ip | st::tid | st::time | st::id | st::stream_id | st::cpu | st::period | st::read
                       | st::callchain,
                   rf::id | rf::lost),
         {}, {0x400000, pid_tid, 5000, 7, 70, 3, 1000, 123, 7, 0, 2, user, 0x1000}},
        {"no ids: the value takes the sample's id 0", st::ip | st::tid | st::time | st::cpu,
         attr_with(st::ip | st::tid | st::time | st::cpu | st::read | st::raw, rf::total_time_enabled), 1,
         {0x400000, pid_tid, 5000, 3, 123, 456, 5, 0x6162000000000000, 0x636465}},
        {"every variable field, a user stack left over", st::tid | st::time | st::id | st::stream_id | st::cpu,
         attr_with(st::tid | st::time | st::id | st::stream_id | st::cpu | st::read | st::callchain | st::raw
                       | st::branch_stack | st::regs_user | st::stack_user,
                   rf::group | rf::id, aarch64_mask),
         {}, everything},
        {"AArch32 registers", st::time, attr_with(st::time | st::regs_user, 0, 0xFFFF), 1,
         {5000, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"registers of no abi", st::time, attr_with(st::time | st::regs_user, 0, aarch64_mask), 1, {5000, 0, 1, 2}},
        {"an unknown abi", st::time, attr_with(st::time | st::regs_user, 0, aarch64_mask), 1, {5000, 3, 1, 2}},
        {"an unknown identifier", st::identifier, attr_with(st::identifier | st::time), {}, {99, 5000}},
        {"mismatched id bits", st::id | st::time, attr_with(st::id | st::time | st::ip), {}, {5000, 7}},
        {"a read_format above 31", st::time, attr_with(st::time | st::read, 32), 1, {5000, 1, 2}},
        {"a group read without ids", st::time, attr_with(st::time | st::read, rf::group), 1, {5000, 1, 2}},
        {"a call chain longer than decoded at once", st::time, attr_with(st::time | st::callchain), 1, long_chain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = make_table(c.common, {{1, c.attr, {7, 8}}}, c.default_key);
        // Records cut short by their size, by the block's end and by a bad word, each at the end
        // of its block or with more of the block after it.
        std::vector<test::bytes_t> records;
        // Prefixes from the empty body up to the whole one. Each is packed as a record of its own,
        // so its header agrees with the words present.
        for (std::size_t words = 0; words <= c.body.size(); ++words) {
            records.push_back(
                packed_record(9, std::vector<std::uint64_t>(c.body.begin(), c.body.begin() + static_cast<std::ptrdiff_t>(words))));
        }
        const test::bytes_t whole = packed_record(9, c.body);
        // The header still states the full size here, but the last bytes are gone. The bound keeps
        // at least eleven bytes, so a record of 15 bytes is cut by 1 to 4.
        for (std::size_t cut = 1; cut <= 12 && cut + 10 < whole.size(); ++cut) {
            records.emplace_back(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
        }
        for (std::size_t i = 0; i < c.body.size(); ++i) {
            records.push_back(record_with_overlong_word(c.body, i));
        }
        // Taken before the loop, which appends to the same vector. Testing against the growing
        // size would never end.
        const std::size_t in_block = records.size();
        for (std::size_t i = 0; i < in_block; ++i) {
            // 0x01 is a complete word in one byte, while 0x80 asks for yet another byte. A word
            // cut at the record's end would thus be finished by the first filler and drawn out by
            // the second, if a decoder read on into what follows.
            for (const std::byte filler : {std::byte{0x01}, std::byte{0x80}}) {
                test::bytes_t followed = records[i];
                followed.insert(followed.end(), 48, filler);
                records.push_back(std::move(followed));
            }
        }
        // For the chain of 300 addresses this is 303 prefixes, 12 cuts and 302 overlong words, 617
        // records, and 1851 with the two followed variants.
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            // At each depth, at once as word by word.
            std::vector<decode_outcome_t> at_depth;
            // The order matters: full is stored first and timing second, and they are read back by
            // index after the loop.
            for (const auto depth : {perf_sample_depth_t::full, perf_sample_depth_t::timing}) {
                SCOPED_TRACE(depth == perf_sample_depth_t::full ? "full" : "timing");
                at_depth.push_back(decode_outcome(ring_buffer_parser_t::decode_sample, c.common, table, records[i], depth));
                const auto stepwise =
                    decode_outcome(ring_buffer_parser_t::decode_sample_stepwise, c.common, table, records[i], depth);
                EXPECT_EQ(timing_fields(at_depth.back()), timing_fields(stepwise));
                EXPECT_EQ(full_fields(at_depth.back()), full_fields(stepwise));
            }
            const decode_outcome_t& full = at_depth[0];
            const decode_outcome_t& timing = at_depth[1];
            // Timing fails where the full decode does, and keeps what pass one indexes by.
            EXPECT_EQ(timing_fields(timing), timing_fields(full));
            // After a failure the depths may stop at different places, so the offset is compared
            // only when the decode went through.
            if (!full.codec && !full.assertion) {
                EXPECT_EQ(timing.offset, full.offset);
            }
        }
    }
}

TEST(check_sample_regs, classifies_the_register_numbering)
{
    struct case_t {
        const char* name;
        std::uint64_t abi;
        std::uint64_t mask;
        // One word per set bit of the mask, or none when the abi is none. It is checked for
        // unusable blocks too, because the cursor must still move past their words.
        std::size_t words_read;
        bool usable;
        // The mask decides this, not the abi: abi_32 with the 33-bit mask still counts as AArch64
        // numbering.
        bool aarch64;
    };
    const case_t cases[] = {
        {"AArch64: x0..x30, sp and pc", 2, aarch64_mask, 33, true, true},
        {"AArch64 without pc: words read, nothing kept", 2, aarch64_mask & ~(1ull << 32), 32, false, false},
        {"32-bit task under a 64-bit kernel", 1, aarch64_mask, 33, true, true},
        {"AArch32: r0..r15", 1, 0xFFFF, 16, true, false},
        {"AArch32 numbering needs abi_32", 2, 0xFFFF, 16, false, false},
        {"a bit above pc", 2, aarch64_mask | (1ull << 40), 34, false, false},
        {"abi none reads no register", 0, aarch64_mask, 0, false, false},
        {"empty mask reads no register", 2, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> body{c.abi};
        // No case reads more than 34 words, so the remainder shows exactly how many were consumed,
        // for example 64 - 33 = 31.
        for (std::size_t i = 0; i < 64; ++i) {
            body.push_back(0x100 + i);
        }
        record_reader_t r(packed_record(9, body));
        const auto regs = ring_buffer_parser_t::check_sample_regs(st::regs_user, c.mask, r.cursor);
        EXPECT_EQ(r.cursor.words_left(), 64 - c.words_read);
        if (!c.usable) {
            EXPECT_EQ(regs, perf_register_values_t{});
            continue;
        }
        EXPECT_EQ(static_cast<std::uint64_t>(regs.abi), c.abi);
        EXPECT_EQ(regs.aarch64_numbering, c.aarch64);
        ASSERT_EQ(regs.registers.size(), c.words_read);
        // Usable masks have no gaps and register 0 holds 0x100, so the last value is 0x120 for 33
        // registers and 0x10F for 16.
        EXPECT_EQ(regs.registers.back().second, 0x100 + c.words_read - 1);
    }
}

TEST(check_sample_regs, an_unknown_abi_or_missing_register_words_are_broken_invariants)
{
    struct case_t {
        std::vector<std::uint64_t> body;
        std::string message;
    };
    // The expected messages are the text of the conditions that fail, so rewording those
    // conditions changes them. In the second case the mask asks for 33 registers and only two
    // words follow, so bits remain when the words run out.
    const case_t cases[] = {
        {{3, 1, 2}, "(abi == perf_sample_regs_abi_t::none) || (abi == perf_sample_regs_abi_t::abi_32) || "
                    "(abi == perf_sample_regs_abi_t::abi_64)"},
        {{2, 1, 2}, "n_bits == 0"},
    };
    for (const auto& c : cases) {
        record_reader_t r(packed_record(9, c.body));
        try {
            ring_buffer_parser_t::check_sample_regs(st::regs_user, aarch64_mask, r.cursor);
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no failure";
        }
        catch (const assertion_failure_t& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(perf_register_values, program_counter_by_abi_and_numbering)
{
    // The program counter is looked up by register number: 15 in AArch32 numbering, 32 in AArch64.
    // The compat value has abi_32 and still yields register 32, so the numbering flag decides.
    // Without registers the result is 0.
    perf_register_values_t aarch32{perf_sample_regs_abi_t::abi_32, {{14, 1}, {15, 2}}, false};
    perf_register_values_t compat{perf_sample_regs_abi_t::abi_32, {{30, 1}, {32, 3}}, true};
    perf_register_values_t a64{perf_sample_regs_abi_t::abi_64, {{30, 1}, {32, 4}}, true};
    EXPECT_EQ(aarch32.program_counter(), 2u);
    EXPECT_EQ(compat.program_counter(), 3u);
    EXPECT_EQ(a64.program_counter(), 4u);
    EXPECT_EQ(perf_register_values_t{}.program_counter(), 0u);
}

}
}
