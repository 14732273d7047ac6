/*
 * Builds small L1 index files in memory and checks how their blocks are grouped into chains and
 * merged back into one ordered run of entries. page_builder_t grows the bytes and the matching L0
 * entries side by side; make_stream_iterators turns both into one iterator per chain, and
 * db_stream_index_reader_t merges the chains. Reading uses the iterators up, so a test that looks
 * twice makes them twice. The failing cases compare the text of the broken assertion.
 */
#include "db/codec/l1_index_block.hpp"
#include "db/read/db_l1_index_iterator.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "db/read/db_stream_index_reader.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace corvane::db::read {
namespace {

using test::assertion_of;
using entry_t = l1_index_entry_t;

/// A data.db made of L1 blocks, each at a multiple of 64, with the L0 entries that describe them.
class page_builder_t {
public:
    // The L0 keys come from the first and last entry, not from a search, so the entries must be
    // non-empty and already ascending.
    page_builder_t& block(const std::vector<entry_t>& entries)
    {
        std::vector<std::byte> encoded;
        codec::encode_l1_block<entry_t>(entries, encoded);
        return raw_block(encoded, entries.front().key(), entries.back().key());
    }

    // The keys are not compared with the bytes, which lets a test pair a block with an L0 entry
    // that does not fit it.
    page_builder_t& raw_block(const std::vector<std::byte>& encoded, index_key_t first, index_key_t last)
    {
        // Rounds the size up to a multiple of 64: 0 stays 0, 9 becomes 64, 64 stays 64. The L0
        // entry takes this size as the block's offset, so it has to be made after the padding and
        // before the insert.
        bytes->resize((bytes->size() + 63) / 64 * 64);
        l0.push_back({first, last, {bytes->size(), encoded.size()}});
        bytes->insert(bytes->end(), encoded.begin(), encoded.end());
        return *this;
    }

    /// A block of one entry per key0 between first and last (inclusive), step `step`.
    page_builder_t& span(std::int64_t first, std::int64_t last, std::int64_t step = 1)
    {
        std::vector<entry_t> entries;
        // The last key is written only if the step lands on it: 11 to 30 by 19 gives 11 and 30. A
        // range whose last key lies below its first gives no entries, which block() cannot take.
        for (std::int64_t k = first; k <= last; k += step) {
            entries.push_back({k, 0, next_offset++, 1});
        }
        return block(entries);
    }

    // The span covers the vector's storage as it is now. A block added later may move that
    // storage, so call this after the last block.
    std::shared_ptr<const db_page_mmap_file_t> page() const
    {
        return std::make_shared<const db_page_mmap_file_t>(bytes, std::span<const std::byte>(*bytes));
    }

    std::shared_ptr<std::vector<std::byte>> bytes = std::make_shared<std::vector<std::byte>>();
    std::vector<l0_index_entry_t> l0;
    // Runs on across blocks, so two span() entries with the same key0 still differ in their
    // offset.
    std::uint64_t next_offset = 0;
};

std::vector<std::int64_t> key0s(std::vector<std::unique_ptr<db_l1_index_iterator_t<entry_t>>> iterators)
{
    std::vector<std::int64_t> result;
    db_stream_index_reader_t<entry_t> reader(std::move(iterators));
    while (const auto e = reader.next()) {
        result.push_back(e->key0);
    }
    return result;
}

TEST(db_l1_index_iterator, overlapping_blocks_form_chains_that_merge_in_order)
{
    page_builder_t b;
    // The third block starts at 11, below the second's end at 20 but above the first's end at 10,
    // so it can continue only the first chain.
    b.span(0, 10, 5).span(5, 20, 5).span(11, 30, 19);
    const auto page = b.page();
    auto iterators = make_stream_iterators<entry_t>(page, b.l0);
    ASSERT_EQ(iterators.size(), 2u);
    // First chain: [0, 10] then [11, 30]; second: [5, 20].
    EXPECT_EQ(iterators[0]->current().key0, 0);
    EXPECT_EQ(iterators[1]->current().key0, 5);
    // current() already stands on the first entry, so its key is taken before the loop; next()
    // gives the second entry onwards.
    std::vector<std::int64_t> first_chain{iterators[0]->current().key0};
    while (const auto e = iterators[0]->next()) {
        first_chain.push_back(e->key0);
    }
    EXPECT_EQ(first_chain, (std::vector<std::int64_t>{0, 5, 10, 11, 30}));
    EXPECT_FALSE(iterators[0]->next().has_value());
    EXPECT_EQ(key0s(make_stream_iterators<entry_t>(page, b.l0)), (std::vector<std::int64_t>{0, 5, 5, 10, 10, 11, 15, 20, 30}));
}

TEST(db_l1_index_iterator, a_block_joins_a_chain_only_above_its_last_key)
{
    struct case_t {
        const char* name;
        std::vector<entry_t> earlier;
        std::vector<entry_t> later;
        std::size_t chains;
        std::vector<std::int64_t> key0s;
    };
    // Joining looks at key0 and key1 alone: {20, 1} may follow {20, 0} although its offset 50 is
    // below 200. With equal pairs the L0 entries cannot tell which entry comes first, so the later
    // block gets a chain of its own and the merge settles the order.
    const std::vector<case_t> cases{
        {"strictly above", {{10, 0, 100, 1}, {20, 0, 200, 1}}, {{20, 1, 50, 1}, {30, 0, 60, 1}}, 1, {10, 20, 20, 30}},
        // The later block shares the earlier one's last key but lies lower in data.db, as when a
        // stream's second block reuses the freed tail of another stream.
        {"same key lower in the file", {{10, 0, 100, 1}, {20, 0, 200, 1}}, {{20, 0, 50, 1}, {30, 0, 60, 1}}, 2,
         {10, 20, 20, 30}},
        {"same key higher in the file", {{10, 0, 100, 1}, {20, 0, 200, 1}}, {{20, 0, 300, 1}, {30, 0, 310, 1}}, 2,
         {10, 20, 20, 30}},
    };
    for (const auto& c : cases) {
        page_builder_t b;
        b.block(c.earlier).block(c.later);
        const auto page = b.page();
        EXPECT_EQ(make_stream_iterators<entry_t>(page, b.l0).size(), c.chains) << c.name;
        EXPECT_EQ(key0s(make_stream_iterators<entry_t>(page, b.l0)), c.key0s) << c.name;
    }
}

TEST(db_l1_index_iterator, a_window_keeps_the_blocks_that_overlap_it)
{
    page_builder_t b;
    // Blocks are kept or dropped whole, with both window ends included. For 100..200 the second
    // block stays because it ends at 100, the third because it starts at 150, and the last is
    // dropped because it starts at 201; so 50 and 300 come back although they lie outside.
    b.span(0, 50, 50).span(50, 100, 50).span(150, 300, 150).span(201, 250, 49);
    const auto page = b.page();
    struct case_t {
        key0_window_t window;
        std::vector<std::int64_t> expected;
    };
    const std::vector<case_t> cases{
        {{100, 200}, {50, 100, 150, 300}},
        {{-1, 200}, {0, 50, 50, 100, 150, 300}},
        {{120, 120}, {}},
        {{200, 100}, {}},
        {{301, 400}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key0s(make_stream_iterators<entry_t>(page, b.l0, c.window)), c.expected)
            << c.window.from << ".." << c.window.to;
    }
}

TEST(db_l1_index_iterator, corrupt_blocks_fail_with_their_message)
{
    // Padded: 64 more bytes follow, so that the fault lies far from the block's end, where
    // entries are read without a check per byte.
    struct case_t {
        const char* name;
        std::vector<std::uint8_t> block;
        std::string message;
        bool padded = false;
    };
    // Every entry has four fields, stored as differences from the entry before. Four zero bytes
    // therefore repeat the previous entry and break the strict order. A byte with its high bit set
    // promises another one, so a block ending in 0x80 is cut inside a field, and ten bytes are the
    // most a 64-bit value can need.
    const std::vector<case_t> cases{
        {"repeated entry", {1, 0, 0, 1, 0, 0, 0, 0}, "*current_index_entry < next_entry"},
        {"repeated entry, padded", {1, 0, 0, 1, 0, 0, 0, 0}, "*current_index_entry < next_entry", true},
        {"backwards key0", {5, 0, 0, 1, 0x7F, 0, 1, 0}, "*current_index_entry < next_entry"},
        {"cut entry", {1, 0, 0, 1, 1, 0}, "failed to unpack value; chunk too short"},
        {"cut field", {1, 0, 0x80}, "failed to unpack value; chunk too short"},
        {"field of eleven bytes, padded",
         {1, 0, 0, 1, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0, 0},
         "failed to unpack value; invalid encoding", true},
    };
    for (const auto& c : cases) {
        page_builder_t b;
        std::vector<std::byte> encoded;
        for (const auto v : c.block) {
            encoded.push_back(std::byte{v});
        }
        // Padding is added before raw_block() so that the L0 entry's size counts it as part of the
        // block.
        if (c.padded) {
            encoded.resize(encoded.size() + 64, std::byte{1});
        }
        b.raw_block(encoded, {0, 0}, {9, 0});
        EXPECT_EQ(assertion_of([&] { (void)key0s(make_stream_iterators<entry_t>(b.page(), b.l0)); }), c.message) << c.name;
    }
}

TEST(db_l1_index_iterator, long_blocks_give_back_fields_of_every_length)
{
    // Entries whose differences take one to ten bytes per field, so that most are read with
    // room to spare and the last ones near the block's end.
    std::mt19937_64 random(3);
    std::vector<entry_t> entries;
    // Each step below is at most 2^53, and 500 of them stay under 2^62, so key0 climbs from here
    // without reaching zero or overflowing.
    std::int64_t key0 = -(std::int64_t{1} << 62);
    for (int i = 0; i < 500; ++i) {
        // The added 1 keeps key0 strictly rising even when the shifted number is 0, so the other
        // three fields may take random values without breaking the order.
        key0 += 1 + static_cast<std::int64_t>(random() >> (11 + random() % 53));
        entries.push_back({key0, random() >> (random() % 64), random() >> (random() % 64), random() >> (random() % 64)});
    }
    page_builder_t b;
    b.block(entries);
    std::vector<entry_t> read;
    db_stream_index_reader_t<entry_t> reader(make_stream_iterators<entry_t>(b.page(), b.l0));
    while (const auto e = reader.next()) {
        read.push_back(*e);
    }
    EXPECT_EQ(read, entries);
}

TEST(db_l1_index_iterator, entries_out_of_order_across_blocks_fail_in_the_merge)
{
    // The L0 entries claim two ordered blocks; the second actually starts below the first's end.
    page_builder_t b;
    b.block({{10, 0, 0, 1}, {20, 0, 1, 1}});
    std::vector<std::byte> second;
    codec::encode_l1_block<entry_t>(std::vector<entry_t>{{15, 0, 2, 1}}, second);
    // The claimed start 21 lies above 20, so both blocks land in one chain, and the mismatch shows
    // only when 15 is read after 20.
    b.raw_block(second, {21, 0}, {30, 0});
    EXPECT_EQ(assertion_of([&] { (void)key0s(make_stream_iterators<entry_t>(b.page(), b.l0)); }),
              "(!last_entry) || (*last_entry < l1_entry)");
}

TEST(db_l1_index_iterator, block_locations_are_checked_against_the_file)
{
    page_builder_t b;
    b.span(0, 3);
    const auto page = b.page();
    const auto size = page->size();
    struct case_t {
        l1_block_location_t location;
        std::string message;
    };
    const std::vector<case_t> cases{
        {{0, 0}, "entry.l1_offset.size != 0"},
        {{size, 1}, "offset < file_mapping.size()"},
        {{0, size + 1}, "(offset + length) <= file_mapping.size()"},
        // A sum that would wrap around to a small number.
        {{1, ~std::uint64_t{0}}, "(offset + length) <= file_mapping.size()"},
    };
    for (const auto& c : cases) {
        std::vector<l0_index_entry_t> l0{{{0, 0}, {3, 0}, c.location}};
        // No entry is asked for here: a bad location already fails while the iterators are being
        // made.
        EXPECT_EQ(assertion_of([&] { (void)make_stream_iterators<entry_t>(page, l0); }), c.message);
    }
    // A range may end exactly at the file's end; both the last byte alone and all but the first
    // byte are valid.
    EXPECT_EQ(page->get_span(size - 1, 1).size(), 1u);
    EXPECT_EQ(page->get_span(1, size - 1).size(), size - 1);
}

TEST(db_l1_index_iterator, many_overlapping_blocks_are_chained_quickly)
{
    // Every block overlaps every other: one chain per block. A quadratic chain search would take
    // minutes here.
    page_builder_t b;
    constexpr std::int64_t blocks = 100'000;
    for (std::int64_t i = 0; i < blocks; ++i) {
        // Block i holds the keys i and 100,000 + i. The last block starts at 99,999, still below
        // the first block's end at 100,000, so no block can follow another.
        b.block({{i, 0, static_cast<std::uint64_t>(i), 1}, {blocks + i, 0, static_cast<std::uint64_t>(blocks + i), 1}});
    }
    const auto iterators = make_stream_iterators<entry_t>(b.page(), b.l0);
    EXPECT_EQ(iterators.size(), static_cast<std::size_t>(blocks));
}

}
}
