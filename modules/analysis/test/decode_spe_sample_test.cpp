/*
 * Runs decode_spe_sample over handwritten records of packed integers and checks the sample or the
 * failure. After the program counter and its path come a top byte, a counted list of index and
 * value pairs, the operation's details and an optional time delta. The pairs may come in any order
 * and are sorted by index; a repeated index trips an assertion, as does a short or malformed
 * record. An unknown path id throws codec_exception_t instead.
 */
#include "analysis/profile/decode_spe_sample.hpp"

#include "analysis/db/executable_path_map.hpp"

#include "core/codec_error.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::analysis::profile {
namespace {

std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

/// An executable path table with one interned path, id 3.
struct paths_t {
    // Leaves id 4 unknown, which the path error test relies on.
    paths_t() { map.add("/usr/bin/app", executable_path_id_t{3}); }

    db::executable_path_map_t map;
};

/// A load with three latency counters (given as 2, 0, 1) and a time delta.
const std::vector<std::byte> load_record = bytes({
    0x05,                    // source 5
    0x2a,                    // thread 42
    0x90, 0x01,              // pc 0x90 in
    0x03,                    //   path 3
    0x80,                    // pc top byte
    0x03,                    // three counters
    0x02, 0x05,              //   translation latency 5
    0x00, 0xe4, 0x00,        //   total latency 100
    0x01, 0x81, 0x80, 0x04,  //   issue latency 0x10001, cut to 16 bits: 1
    0x86, 0x80, 0x01,        // events 0x4006
    0x8e, 0x80, 0x04,        // data source 0x1000e, cut to 14
    0x01,                    // load/store
    0x04,                    // subclass 4
    0x07,                    // events, data source and operation present
    0x05,                    // a time delta follows (any non-zero byte)
    0xe8, 0x07,              // 1000 ns
});

// The top byte is raw, not packed: packed, its 0x80 would swallow the counter count that follows.
// Latency 100 is written 0xe4 0x00, since a lone 0x64 would read as -28.
TEST(decode_spe_sample, reads_every_field_and_orders_the_counters_by_index)
{
    const paths_t paths;
    const spe_sample_t s = decode_spe_sample(load_record, paths.map);
    EXPECT_EQ(s.source, 5u);
    EXPECT_EQ(s.thread, unique_thread_id_t{42});
    EXPECT_EQ(s.pc.relative_offset_or_address, 0x90u);
    ASSERT_NE(s.pc.executable_path, nullptr);
    EXPECT_EQ(s.pc.executable_path->path, "/usr/bin/app");
    const spe_sample_values_t& v = s.values;
    EXPECT_EQ(v.pc_top_byte, 0x80);
    // Index 1 unpacks to 1 + (4 << 14) = 0x10001, and its low 16 bits are 1.
    EXPECT_EQ(v.counters, (std::vector<spe_counter_t>{{0, 100}, {1, 1}, {2, 5}}));
    EXPECT_EQ(v.events, 0x4006u);
    EXPECT_EQ(v.data_source, 14);
    EXPECT_EQ(v.operation_class, 1);
    EXPECT_EQ(v.operation_subclass, 4);
    EXPECT_EQ(v.presence, 7);
    // The flag byte is 5, not 1, and still counts as present. The delta is 0x68 + (7 << 7) = 1000.
    EXPECT_EQ(v.time_delta, std::optional<std::uint64_t>(1000));
}

TEST(decode_spe_sample, counter_orders_and_repeats)
{
    struct case_t {
        std::string name;
        /// (index, value) in record order, values below 64.
        std::vector<std::pair<int, int>> counters;
        std::vector<spe_counter_t> expected;
        // Null means that decoding must succeed; otherwise this is text expected in the assertion
        // message.
        const char* failure = nullptr;
    };
    const std::vector<case_t> cases{
        {"none", {}, {}},
        {"ascending", {{0, 1}, {1, 2}, {2, 3}}, {{0, 1}, {1, 2}, {2, 3}}},
        {"descending", {{2, 3}, {1, 2}, {0, 1}}, {{0, 1}, {1, 2}, {2, 3}}},
        {"an index beyond the three latencies", {{9, 4}, {0, 1}}, {{0, 1}, {9, 4}}},
        {"index 1 twice", {{1, 2}, {0, 1}, {1, 3}}, {}, "inserted"},
        {"index 0 twice in a row", {{0, 1}, {0, 1}}, {}, "inserted"},
    };
    const paths_t paths;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Source 0, thread 1, pc 0x10 without a path, top byte 0, then the count. Values stay
        // below 64 because each is pushed as one byte, and bit 0x40 would make it negative.
        std::vector<std::byte> record = bytes({0x00, 0x01, 0x10, 0x7f, 0x00, static_cast<int>(c.counters.size())});
        for (const auto& [index, value] : c.counters) {
            record.push_back(static_cast<std::byte>(index));
            record.push_back(static_cast<std::byte>(value));
        }
        // No events, data source 0, class 2, subclass 0, presence 4, and a zero flag for no time
        // delta.
        for (const int b : {0x00, 0x00, 0x02, 0x00, 0x04, 0x00}) {
            record.push_back(static_cast<std::byte>(b));
        }
        // Repeats must be caught both side by side and with another index between them. Such a
        // record has no sample to compare, hence the skip.
        if (c.failure) {
            test::expect_assertion([&] { decode_spe_sample(record, paths.map); }, c.failure);
            continue;
        }
        const spe_sample_t s = decode_spe_sample(record, paths.map);
        EXPECT_EQ(s.values.counters, c.expected);
        EXPECT_EQ(s.pc.executable_path, nullptr);
        EXPECT_EQ(s.values.operation_class, 2);
        EXPECT_EQ(s.values.presence, 4);
        EXPECT_FALSE(s.values.time_delta);
    }
}

TEST(decode_spe_sample, a_reused_sample_takes_the_new_record_whole)
{
    const paths_t paths;
    spe_sample_t s;
    decode_spe_sample(load_record, paths.map, s);
    // No path, no counters, no delta: the first decode filled all three, so anything left
    // untouched would show as stale.
    decode_spe_sample(bytes({0x00, 0x01, 0x10, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), paths.map, s);
    EXPECT_TRUE(s.values.counters.empty());
    EXPECT_EQ(s.pc.executable_path, nullptr);
    EXPECT_FALSE(s.values.time_delta);
}

TEST(decode_spe_sample, every_cut_record_is_too_short)
{
    const paths_t paths;
    // The longest prefix ends in 0xe8, which promises another byte, so cuts inside a packed
    // integer are covered too.
    for (std::size_t n = 0; n < load_record.size(); ++n) {
        SCOPED_TRACE(n);
        test::expect_assertion([&] { decode_spe_sample(std::span(load_record).first(n), paths.map); },
                               "failed to unpack value; chunk too short");
    }
}

TEST(decode_spe_sample, a_counter_count_beyond_the_record_fails_without_reserving_from_it)
{
    const paths_t paths;
    struct case_t {
        std::string name;
        std::vector<std::byte> record;
    };
    // Each counter takes two bytes at least: index and value.
    const std::vector<case_t> cases{
        // 0x80 ... 0x20 is 2^40: a vector sized by it would exhaust memory.
        {"2^40", bytes({0x00, 0x01, 0x10, 0x7f, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x00, 0x00, 0x00, 0x00})},
        {"all bits set", bytes({0x00, 0x01, 0x10, 0x7f, 0x00, 0x7f, 0x00, 0x00, 0x00, 0x00})},
        // Seven bytes follow the count: three counters would fit, four do not.
        {"one more than the bytes hold", bytes({0x00, 0x01, 0x10, 0x7f, 0x00, 0x04, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x00})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::expect_assertion([&] { decode_spe_sample(c.record, paths.map); }, "failed to unpack value; chunk too short");
    }
}

// The record is otherwise complete, so path id 4 is the only cause of failure.
TEST(decode_spe_sample, an_unknown_path_id_is_codec_error_11)
{
    const paths_t paths;
    try {
        decode_spe_sample(bytes({0x00, 0x01, 0x10, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), paths.map);
        ADD_FAILURE() << "no codec error";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_executable_path));
    }
}

// The overlong integer is the pc. The record also ends right after the counter count, so the
// encoding error has to be raised while the pc is read, before the missing fields are noticed.
TEST(decode_spe_sample, a_packed_integer_longer_than_64_bits_is_invalid)
{
    const paths_t paths;
    const std::vector<std::byte> record =
        bytes({0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x7f, 0x00, 0x00});
    test::expect_assertion([&] { decode_spe_sample(record, paths.map); }, "failed to unpack value; invalid encoding");
}

}
}
