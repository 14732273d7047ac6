#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "db/codec/codec.hpp"

#include "counter_consumer_db.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

struct row_t {
    std::uint32_t device;
    std::uint64_t utid;
    std::int64_t duration;
    std::int64_t value;
};

/// The record's bytes as the database codec packs its fields.
std::vector<std::byte> codec_bytes(const row_t& r)
{
    namespace codec = corvane::db::codec;
    std::array<std::byte, 64> expected{};
    codec::output_span_t rest = codec::write_packed_u32(codec::output_span_t(expected), r.device);
    rest = codec::write_packed_u64(rest, r.utid);
    rest = codec::write_packed_u64(rest, static_cast<std::uint64_t>(r.duration));
    rest = codec::write_packed_u64(rest, static_cast<std::uint64_t>(r.value));
    return {expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(rest.size())};
}

/// Writes the rows into one stream through `write` (stream, row index, row), the index as both
/// keys, and checks each record: the bytes the codec packs its fields into, its time and fields
/// read back. Stops at the first wrong row.
template <typename Write>
void expect_records_packed_as_the_codec(const std::vector<row_t>& rows, Write&& write)
{
    test::counter_consumer_db_t db;
    {
        capture_db_stream_t stream = db.stream();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            write(stream, i, rows[i]);
        }
    }
    const auto records = db.finish().counter_values(db_root_type_key_t::capture_counters, 1);
    ASSERT_EQ(records.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row_t& r = rows[i];
        ASSERT_EQ(records[i].bytes, codec_bytes(r)) << "row " << i;
        ASSERT_EQ(records[i].time, static_cast<std::int64_t>(i));
        ASSERT_EQ(records[i].value.device, r.device) << "row " << i;
        ASSERT_EQ(records[i].value.utid, r.utid) << "row " << i;
        ASSERT_EQ(records[i].value.duration, r.duration) << "row " << i;
        ASSERT_EQ(records[i].value.value, r.value) << "row " << i;
    }
}

// Each field at the edges of every packed length, from one byte to ten: the record must hold the
// bytes the database codec gives the same fields, and read back as written.
TEST(counter_value_stream_encoder, writes_each_field_as_the_database_codec_packs_it)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> edges = {0, 1, -1, max, min};
    for (unsigned bits = 6; bits < 63; bits += 7) {
        // The largest and smallest values of each length, and one past them.
        const std::int64_t top = (std::int64_t{1} << bits) - 1;
        edges.insert(edges.end(), {top, top + 1, -top - 1, -top - 2});
    }
    std::vector<row_t> rows;
    const std::vector<std::uint32_t> devices = {0, 7, 127, 128, 1u << 20, std::numeric_limits<std::uint32_t>::max()};
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const std::int64_t e = edges[i];
        rows.push_back({devices[i % devices.size()], static_cast<std::uint64_t>(e), edges[(i + 3) % edges.size()], e});
    }
    rows.push_back({3, test::no_thread, 1'000'000, 1'999'999});

    expect_records_packed_as_the_codec(rows, [](capture_db_stream_t& stream, std::size_t i, const row_t& r) {
        write_counter_value(stream, static_cast<std::int64_t>(i), i, r.device, static_cast<unique_thread_id_t>(r.utid),
                            r.duration, r.value);
    });
}


// A writer that keeps its leading fields encoded: runs of equal fields, each field changing on its
// own, and fields too long to keep or just short enough. Every record holds the bytes it would
// packed alone, whatever came before it, across the chunk buffer's ends (the table repeated).
TEST(counter_value_stream_encoder, kept_leading_fields_give_each_record_the_bytes_packed_alone)
{
    constexpr std::uint32_t max32 = std::numeric_limits<std::uint32_t>::max();
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    // Ten bytes packed, as is max64.
    constexpr std::uint64_t wide_utid = std::uint64_t{1} << 63;
    const std::vector<row_t> table = {
        {3, 2, 1'000'000, 5},
        {3, 2, 1'000'000, 1'999'999},
        {3, 2, 1'000'000, -70},
        {3, 9, 1'000'000, 5},
        {3, 9, 999'999, 5},
        {4, 9, 999'999, 5},
        // 5 + 10 + 10 bytes: too long to keep.
        {max32, wide_utid, max64, 1},
        {max32, wide_utid, max64, 2},
        {0, 1, 1, min64},
        {0, 1, 1, 0},
        // 5 + 10 + 1 bytes: kept; one more duration byte is not.
        {max32, wide_utid, 1, 7},
        {max32, wide_utid, 1, max64},
        {max32, wide_utid, 64, 7},
        {max32, wide_utid, 64, -1},
    };
    std::vector<row_t> rows;
    while (rows.size() < 150'000) {
        rows.insert(rows.end(), table.begin(), table.end());
    }

    counter_leading_fields_t leading;
    expect_records_packed_as_the_codec(rows, [&](capture_db_stream_t& stream, std::size_t i, const row_t& r) {
        write_counter_value(stream, leading, static_cast<std::int64_t>(i), i,
                            {r.device, static_cast<unique_thread_id_t>(r.utid), r.duration, r.value});
    });
}

}
}
