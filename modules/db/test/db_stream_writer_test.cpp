/*
 * Checks the stream writer by writing small databases to a scratch directory and reading them
 * back. Most tests hand `write_one_stream` a callback that pushes entries or writes a record; it
 * closes the database and returns a read root, through which they examine the L0 entries, one per
 * block, and the L1 entries inside the blocks. The pending count seen during the callback shows
 * when a push closed a block. Together the tests fix the limits on a block, the order and bytes of
 * its entries, and what an empty or moved stream leaves behind.
 */
#include "db/codec/codec.hpp"
#include "db/read/db_root_base.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

#include "test_files.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace corvane::db {
namespace {

using test::open_output;
using test::read_file;
using corvane::test::scratch_directory_t;
using root_t = write::db_root_base_t<std::uint64_t, write::single_threaded_writer_strategy_t>;

/// A database with one stream (id 3) that the test fills through `fill`.
template <typename Entry, typename Fill>
read::db_root_base_t<std::uint64_t> write_one_stream(const scratch_directory_t& folder, Fill&& fill)
{
    {
        // The data file goes first here, while `open_db_root` below takes the index first. Both
        // arguments have the same type, so a swap would still compile.
        root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        {
            // The inner scope destroys the stream, then the directory, before `root.close()`. No
            // test closes its stream itself, so entries still pending reach the file when the
            // stream is destroyed.
            write::db_stream_base_t<root_t> dir(root, root.get_or_create_directory(1));
            auto stream = dir.create_stream<Entry>(1);
            fill(stream);
        }
        root.close();
    }
    return read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
}

template <typename Entry>
std::vector<Entry> all_entries(const read::db_root_base_t<std::uint64_t>& root, std::uint64_t stream)
{
    std::vector<Entry> result;
    auto reader = root.read_stream<Entry>(stream);
    // `next()` gives a value that tests false once the stream is exhausted, so an empty stream
    // yields an empty vector.
    while (auto e = reader.next()) {
        result.push_back(*e);
    }
    return result;
}

struct threshold_case_t {
    const char* name;
    // Picks the entry type in the test body: 4 means `l1_index_entry_t`, any other value
    // `l1_value_index_entry_t`.
    std::size_t fields;
    // Distance in key0 between neighbouring entries. A small step lets the entry count close the
    // block, a large one the key0 span.
    std::int64_t key0_step;
    // Entries expected in the first block, counting the one whose push closes it.
    std::size_t block_entries;
};

class db_stream_writer_thresholds : public ::testing::TestWithParam<threshold_case_t> {};

// Pushes five entries more than a block takes, so that one block closes during a push and the
// remaining five are written when the stream ends.
template <typename Entry>
void check_threshold(const threshold_case_t& c)
{
    scratch_directory_t folder;
    std::vector<std::size_t> pending_before_close;
    const auto root = write_one_stream<Entry>(folder, [&](auto& stream) {
        for (std::size_t i = 0; i < c.block_entries + 5; ++i) {
            const auto before = stream.pending_count();
            Entry e{};
            e.key0 = static_cast<std::int64_t>(i) * c.key0_step;
            e.offset = i;
            e.length = 1;
            stream.push(e);
            // A count of zero right after a push means that this push closed the block. The closed
            // block held the entries counted before it plus the new one.
            if (stream.pending_count() == 0) {
                pending_before_close.push_back(before + 1);
            }
        }
    });
    // Comparing with a one-element vector checks both the size of the block and that no second
    // push closed one.
    EXPECT_EQ(pending_before_close, std::vector<std::size_t>{c.block_entries});
    const auto l0 = root.l0_entries(3);
    ASSERT_EQ(l0.size(), 2u);
    // Entries count from 0, so the last key0 of a block of 129 at step 7813 is 128 * 7813 =
    // 1,000,064. The next block starts one step later, with no entry lost or repeated between
    // them.
    EXPECT_EQ(l0[0].last.key0, static_cast<std::int64_t>(c.block_entries - 1) * c.key0_step);
    EXPECT_EQ(l0[1].first.key0, static_cast<std::int64_t>(c.block_entries) * c.key0_step);
    // The second block must start at a multiple of 64 in data.db, whatever length the first one
    // was encoded to.
    EXPECT_EQ(l0[1].l1_offset.offset % 64, 0u);
    EXPECT_EQ(all_entries<Entry>(root, 3).size(), c.block_entries + 5);
}

TEST_P(db_stream_writer_thresholds, closes_a_block_at_its_size_or_key0_span)
{
    const auto& c = GetParam();
    if (c.fields == 4) {
        check_threshold<l1_index_entry_t>(c);
    }
    else {
        check_threshold<l1_value_index_entry_t>(c);
    }
}

// The dense cases stop at 8 MiB of eight-byte fields: 262144 * 4 * 8 is exactly that, and 209715 *
// 5 * 8 is the most whole entries that fit. The spread cases stop at the first entry more than
// 1,000,000 past the first key0: 127 * 7813 = 992,251 stays inside and 128 * 7813 = 1,000,064 does
// not, hence 129 entries; likewise 102 * 9804 = 1,000,008 gives 103.
INSTANTIATE_TEST_SUITE_P(
    cases,
    db_stream_writer_thresholds,
    ::testing::Values(threshold_case_t{"capture_dense", 4, 3, 262144},
                      threshold_case_t{"capture_spread", 4, 7813, 129},
                      threshold_case_t{"report_dense", 5, 1, 209715},
                      threshold_case_t{"report_spread", 5, 9804, 103}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(db_stream_writer, a_span_of_exactly_one_million_does_not_close_a_block)
{
    for (const std::int64_t last : {1'000'000, 1'000'001}) {
        scratch_directory_t folder;
        std::size_t pending_at_129 = 0;
        write_one_stream<l1_index_entry_t>(folder, [&](auto& stream) {
            for (std::uint64_t i = 0; i < 128; ++i) {
                stream.push({0, i, i, 1});
            }
            // The 128 entries before this one share key0 0, so `last` is the whole span. At
            // 1,000,000 all 129 stay pending; at 1,000,001 the push closes the block and the count
            // drops to 0.
            stream.push({last, 0, 128, 1});
            pending_at_129 = stream.pending_count();
        });
        EXPECT_EQ(pending_at_129, last == 1'000'000 ? 129u : 0u);
    }
}

TEST(db_stream_writer, unsorted_entries_are_written_in_entry_order)
{
    scratch_directory_t folder;
    const auto root = write_one_stream<l1_index_entry_t>(folder, [](auto& stream) {
        stream.push({5, 2, 100, 1});
        stream.push({5, 1, 200, 1});
        stream.push({4, 9, 300, 1});
        // Equal keys: the record that landed earlier in the file comes first.
        stream.push({-1, 0, 50, 1});
        stream.push({-1, 0, 10, 1});
    });
    const std::vector<l1_index_entry_t> expected{{-1, 0, 10, 1}, {-1, 0, 50, 1}, {4, 9, 300, 1}, {5, 1, 200, 1}, {5, 2, 100, 1}};
    EXPECT_EQ(all_entries<l1_index_entry_t>(root, 3), expected);
    const auto l0 = root.l0_entries(3);
    ASSERT_EQ(l0.size(), 1u);
    EXPECT_EQ(l0[0].first, (index_key_t{-1, 0}));
    EXPECT_EQ(l0[0].last, (index_key_t{5, 2}));
}

// Streams fed by several CPUs in turn push entries a few places late; others arrive in any
// order. Either way one block holds them in entry order.
TEST(db_stream_writer, entries_late_by_a_few_places_or_shuffled_are_written_in_entry_order)
{
    struct case_t {
        const char* name;
        std::function<std::vector<l1_index_entry_t>()> make;
    };
    const std::vector<case_t> cases = {
        {"eight CPUs, one lagging by a sequence number",
         [] {
             std::vector<l1_index_entry_t> entries;
             for (std::uint64_t seq = 0; seq < 60; ++seq) {
                 for (std::uint64_t cpu = 0; cpu < 8; ++cpu) {
                     // CPU 3 repeats the previous sequence number. At seq 1 it pushes key1 0 after
                     // CPUs 0 to 2 have pushed 1, so its entry belongs three places earlier.
                     const std::uint64_t key1 = cpu == 3 && seq > 0 ? seq - 1 : seq;
                     entries.push_back({static_cast<std::int64_t>(seq / 4), key1, entries.size() * 8, 8});
                 }
             }
             return entries;
         }},
        {"shuffled", [] {
             std::vector<l1_index_entry_t> entries;
             std::mt19937_64 random{7};
             for (std::uint64_t i = 0; i < 5000; ++i) {
                 // At most 50 * 4 = 200 distinct keys for 5000 entries, so many are equal and the
                 // rising offset decides their order. The fixed seed keeps the input repeatable.
                 entries.push_back({static_cast<std::int64_t>(random() % 50) - 25, random() % 4, i * 8, 8});
             }
             return entries;
         }},
        {"descending", [] {
             std::vector<l1_index_entry_t> entries;
             for (std::uint64_t i = 0; i < 3000; ++i) {
                 entries.push_back({static_cast<std::int64_t>(3000 - i), 0, i * 8, 8});
             }
             return entries;
         }},
    };
    for (const auto& c : cases) {
        scratch_directory_t folder;
        const std::vector<l1_index_entry_t> entries = c.make();
        const auto root = write_one_stream<l1_index_entry_t>(folder, [&](auto& stream) {
            for (const auto& e : entries) {
                stream.push(e);
            }
        });
        std::vector<l1_index_entry_t> expected = entries;
        std::sort(expected.begin(), expected.end());
        // Guards the test itself: input that was already sorted would pass without any reordering
        // by the writer.
        ASSERT_NE(expected, entries) << c.name;
        EXPECT_EQ(all_entries<l1_index_entry_t>(root, 3), expected) << c.name;
        EXPECT_EQ(root.l0_entries(3).size(), 1u) << c.name;
    }
}

TEST(db_stream_writer, blocks_hold_the_first_entry_whole_and_then_differences)
{
    scratch_directory_t folder;
    const auto root = write_one_stream<l1_index_entry_t>(folder, [](auto& stream) {
        stream.push({10, 7, 64, 5});
        stream.push({12, 3, 0, 9});
    });
    const auto l0 = root.l0_entries(3);
    ASSERT_EQ(l0.size(), 1u);
    const auto block = root.get_span(l0[0].l1_offset.offset, l0[0].l1_offset.size);
    // The first entry is stored as differences from zero: 10, 7, 64, 5. A packed byte carries
    // seven bits including the sign, so 64 needs two bytes, C0 00. The second entry gives 12-10=2,
    // 3-7=-4 (7C), 0-64=-64 (40) and 9-5=4.
    const std::vector<std::uint8_t> expected{10, 7, 0xC0, 0x00, 5, 2, 0x7C, 0x40, 4};
    EXPECT_EQ(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(block.data()),
                                        reinterpret_cast<const std::uint8_t*>(block.data()) + block.size()),
              expected);
}

TEST(db_stream_writer, write_record_places_and_indexes_the_record)
{
    scratch_directory_t folder;
    const auto root = write_one_stream<l1_value_index_entry_t>(folder, [](auto& stream) {
        // The 20 is only an upper bound. The indexed length comes from what the callback leaves
        // unused: two bytes for 300 and three for "ab", 5 in all.
        stream.write_record(
            42, 1, 20, [](std::span<std::byte> out) { return codec::write(codec::write(out, std::uint32_t{300}), "ab"); }, 99);
    });
    const auto entries = all_entries<l1_value_index_entry_t>(root, 3);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key0, 42);
    EXPECT_EQ(entries[0].value, 99u);
    EXPECT_EQ(entries[0].length, 5u);
    auto record = root.get_span(entries[0].offset, entries[0].length);
    EXPECT_EQ(codec::read<std::uint32_t>(record), 300u);
    EXPECT_EQ(codec::read<std::string>(record), "ab");
    const auto l0 = root.l0_entries(3);
    ASSERT_EQ(l0.size(), 1u);
    // With a single record, the block's first and last keys are the same.
    EXPECT_EQ(l0[0].first, l0[0].last);
}

TEST(db_stream_writer, a_stream_without_records_leaves_only_its_hierarchy_record)
{
    scratch_directory_t folder;
    const auto root = write_one_stream<l1_index_entry_t>(folder, [](auto&) {});
    // Header, one directory and one stream record of 5 bytes each.
    EXPECT_EQ(read_file(folder / "index.db").size(), 34u);
    // Creating a stream puts nothing in data.db, and with no entries pending its end adds no block
    // and no L0 record.
    EXPECT_EQ(read_file(folder / "data.db").size(), 0u);
    EXPECT_TRUE(root.l0_entries(3).empty());
}

TEST(db_stream_writer, a_moved_writer_writes_its_block_once)
{
    scratch_directory_t folder;
    const auto root = write_one_stream<l1_index_entry_t>(folder, [](auto& stream) {
        stream.push({1, 0, 0, 1});
        // The pending entry moves along, so `moved` writes both entries when it is destroyed. The
        // moved-from `stream` is destroyed later, in `write_one_stream`, and must not write a
        // second block.
        auto moved = std::move(stream);
        moved.push({2, 0, 1, 1});
    });
    EXPECT_EQ(root.l0_entries(3).size(), 1u);
    EXPECT_EQ(all_entries<l1_index_entry_t>(root, 3).size(), 2u);
}

}
}
