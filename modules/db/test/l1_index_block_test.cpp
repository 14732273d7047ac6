#include "db/codec/l1_index_block.hpp"

#include "core/packed_int.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::db::codec {
namespace {

/// The block as the format gives it: each field's wrapped difference from the entry before,
/// packed one byte at a time.
template <typename Entry>
std::vector<std::byte> packed_differences(const std::vector<Entry>& entries)
{
    std::vector<std::byte> bytes;
    typename Entry::fields_t previous{};
    for (const Entry& e : entries) {
        const typename Entry::fields_t fields = e.fields();
        for (std::size_t i = 0; i < Entry::field_count; ++i) {
            std::array<std::byte, corvane::codec::max_packed_int_size> field{};
            const std::size_t n =
                corvane::codec::pack_int(field.data(), field.size(), static_cast<std::int64_t>(fields[i] - previous[i]));
            bytes.insert(bytes.end(), field.begin(), field.begin() + static_cast<std::ptrdiff_t>(n));
        }
        previous = fields;
    }
    return bytes;
}

template <typename Entry>
void expect_format_bytes(const std::string& name, const std::vector<Entry>& entries)
{
    std::vector<std::byte> block;
    encode_l1_block<Entry>(entries, block);
    EXPECT_EQ(block, packed_differences(entries)) << name;
    // Into a buffer that is not clean: the bytes past the encoding may change, those in it not.
    std::vector<std::byte> dirty(l1_block_bound<Entry>(entries.size()), std::byte{0xa5});
    const std::size_t n = encode_l1_block_into<Entry>(entries, dirty.data());
    dirty.resize(n);
    EXPECT_EQ(dirty, block) << name;
}

/// An entry of fields given as signed numbers, wrapped as the block's differences are.
l1_index_entry_t wrapped(std::int64_t key0, std::int64_t key1, std::int64_t offset, std::int64_t length)
{
    return l1_index_entry_t::from_fields({static_cast<std::uint64_t>(key0), static_cast<std::uint64_t>(key1),
                                          static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)});
}

/// Entries whose fields all differ from the one before by one byte's range, and by one past it
/// on either side in one field at a time, among others that do.
TEST(l1_index_block, encodes_each_field_difference_as_its_packed_integer)
{
    using entry_t = l1_index_entry_t;
    struct case_t {
        std::string name;
        std::vector<entry_t> entries;
    };
    std::vector<case_t> cases{
        {"empty", {}},
        {"one entry of small fields", {{5, 1, 2, 3}}},
        {"a counter stream in order",
         {{1'000'000, 0, 4096, 9}, {1'000'000, 0, 4105, 9}, {1'000'000, 1, 4114, 8}, {2'000'000, 1, 4122, 9},
          {2'000'000, 1, 4131, 10}}},
        {"the one-byte range's edges", {wrapped(63, 63, 63, 63), wrapped(-1, -1, -1, -1), wrapped(-65, -65, -65, -65), wrapped(-2, -2, -2, -2)}},
        {"negative key0 and an empty record", {{-1, 0, 0, 0}, {-1, 0, 1, 0}, {-100, 7, 1, 0}}},
        {"differences that wrap",
         {{INT64_MAX, ~std::uint64_t{0}, ~std::uint64_t{0}, 1}, {INT64_MIN, 0, 0, 2}, {INT64_MIN + 3, 1, 1, 1}}},
        {"wide fields", {{1LL << 40, 1ULL << 62, 1ULL << 33, 1ULL << 20}, {(1LL << 40) + 1, 1ULL << 62, (1ULL << 33) + 9, 9}}},
    };
    // Each field past the one-byte range on either side while the others stay inside it.
    for (std::size_t field = 0; field < entry_t::field_count; ++field) {
        for (const std::int64_t step : {64, -65, 63, -64}) {
            entry_t::fields_t base{100, 100, 100, 100};
            entry_t::fields_t next{101, 100, 110, 105};
            next[field] = base[field] + static_cast<std::uint64_t>(step);
            cases.push_back({"field " + std::to_string(field) + " by " + std::to_string(step),
                             {entry_t::from_fields(base), entry_t::from_fields(next), entry_t::from_fields(base)}});
        }
    }
    for (const case_t& c : cases) {
        expect_format_bytes(c.name, c.entries);
    }
}

TEST(l1_index_block, encodes_the_value_entries_field_by_field_too)
{
    using entry_t = l1_value_index_entry_t;
    expect_format_bytes<entry_t>("small", {{1, 0, 0, 9, 0}, {1, 1, 9, 9, 63}, {2, 1, 18, 9, 0}});
    expect_format_bytes<entry_t>("value past a byte", {{1, 0, 0, 9, 5}, {1, 1, 9, 9, 69}, {2, 1, 18, 9, 4}});
    expect_format_bytes<entry_t>("key past a byte", {{1, 0, 0, 9, 5}, {65, 1, 9, 9, 5}, {1, 1, 18, 9, 5}});
}

}
}
