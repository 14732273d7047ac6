/*
 * Writes records into byte blocks and reads them back, checking that each field survives, that the
 * announced size is exact and that nothing is written past it. The cases sit on the edges where an
 * integer needs a wider encoding, and one target object is used for all reads so that leftovers
 * would show.
 */
#include "zqcformat/events/queued_spe_record_codec.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using record_t = spe_record_event_t<task_id_t, std::uint64_t>;
using codec_t = queued_payload_codec_t<record_t>;

// Compares field by field, so a failure names the field as well as the case. The counters are
// copied into plain vectors to be compared and printed.
void expect_same(const record_t& actual, const record_t& expected, const std::string& name)
{
    EXPECT_EQ(actual.cpu, expected.cpu) << name;
    EXPECT_EQ(actual.task.pid, expected.task.pid) << name;
    EXPECT_EQ(actual.task.pid_valid, expected.task.pid_valid) << name;
    EXPECT_EQ(actual.task.tid, expected.task.tid) << name;
    EXPECT_EQ(actual.pc, expected.pc) << name;
    EXPECT_EQ(std::vector<spe_record_counter_t>(actual.counters.begin(), actual.counters.end()),
              std::vector<spe_record_counter_t>(expected.counters.begin(), expected.counters.end()))
        << name;
    EXPECT_EQ(actual.events, expected.events) << name;
    EXPECT_EQ(actual.data_source, expected.data_source) << name;
    EXPECT_EQ(actual.operation_class, expected.operation_class) << name;
    EXPECT_EQ(actual.operation_subclass, expected.operation_subclass) << name;
    EXPECT_EQ(actual.present, expected.present) << name;
    EXPECT_EQ(actual.interval, expected.interval) << name;
}

TEST(queued_spe_record_codec, every_field_comes_back_in_the_bytes_it_announced)
{
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct case_t {
        std::string name;
        record_t record;
        std::size_t size;
    };
    // Sizes: 14 fixed bytes, each integer at 1, 2, 4 or 8 bytes, 3 bytes a counter.
    const std::vector<case_t> cases = {
        {"all zero", record_t{}, 14 + 5},
        {"typical user record",
         record_t{3, {1000, true, 1042}, 0xB0AA'AAB0'0012'3450, {{0, 300}, {1, 4}, {2, 7}}, 0x1234, 9, 1, 7, 7, 1000},
         14 + 1 + 2 + 2 + 2 + 1 + 2 + 9},
        {"width edges",
         record_t{0xFF, {0x100, false, 0xFFFF}, 0, {}, 0x1'0000, 0xFFFF, 2, 0xFF, 0x7, 0xFFFF'FFFF},
         14 + 1 + 2 + 2 + 4 + 2 + 4},
        {"widest fields",
         record_t{0xFFFF'FFFF, {0x1'0000, true, 0xFFFF'FFFF}, max, {}, max, 0x100, 0xFF, 0, 0xFF, max},
         14 + 4 + 4 + 4 + 8 + 2 + 8},
        {"zero interval is kept apart from none", record_t{0, {0, false, 0}, 1, {}, 0, 0, 0, 0, 0, 0}, 14 + 5 + 1},
        {"more counters than the inline room, out of order and extreme",
         record_t{7, {0, false, 0}, 0x00FF'8000'0000'1000, {{31, 0xFFFF}, {0, 0}, {2, 1}, {16, 3}, {255, 0x8000}}, 0, 0, 0, 0, 0,
                  std::nullopt},
         14 + 5 + 15},
    };
    // One object read into again and again, as the queue does: nothing of a record may stay.
    record_t into{9, {5, true, 6}, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, 1, 1, 1, 1, 1, 77};
    for (const case_t& c : cases) {
        ASSERT_EQ(codec_t::size(c.record), c.size) << c.name;
        // Bytes after the block stay as they were.
        std::vector<std::byte> block(c.size + 8, std::byte{0xA5});
        codec_t::write(c.record, block.data());
        for (std::size_t i = c.size; i < block.size(); ++i) {
            EXPECT_EQ(block[i], std::byte{0xA5}) << c.name << " wrote byte " << i;
        }
        // The target still holds the previous record. At the first case it has five counters and
        // an interval of 77, and both must be gone after reading the all-zero record.
        codec_t::read(block.data(), into);
        expect_same(into, c.record, c.name);
    }
}

TEST(queued_spe_record_codec, more_counters_than_a_count_byte_holds_is_an_assertion_failure)
{
    record_t record;
    // A count byte reaches 255, so 256 is the first number of counters that must be refused.
    record.counters.resize(256);
    EXPECT_THROW(static_cast<void>(codec_t::size(record)), assertion_failure_t);
}

}
}
