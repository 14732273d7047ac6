/*
 * Drives a buffered stream that packs records into chunks reserved from a shared chunk stream, and
 * checks both the returned locations and the bytes that reach the file. A record goes in through
 * `allocate` and `commit`, through `append`, or through `append_room` and `append_encoded`. The
 * buffer's bytes reach the chunk stream when it fills, on `flush` or at destruction, so a test
 * ends or flushes the buffered stream before it closes the chunk stream and reads the file. Unused
 * chunk space shows up either in `file_end` or in the free blocks, depending on whether something
 * was placed behind the chunk.
 */
#include "db/write/db_buffered_chunk_stream.hpp"

#include "test_files.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

namespace corvane::db::write {
namespace {

using test::assertion_of;
using test::open_output;
using test::read_file;
using corvane::test::scratch_directory_t;
using chunk_stream_t = db_chunk_stream_t<single_threaded_writer_strategy_t>;
using buffered_t = db_buffered_chunk_stream_t<single_threaded_writer_strategy_t>;

class db_buffered_chunk_stream_test : public ::testing::Test {
protected:
    // Declared before `chunks`, whose initializer opens a file in it; the reverse destruction
    // order also closes that file before the directory goes.
    scratch_directory_t folder;
    std::shared_ptr<chunk_stream_t> chunks = std::make_shared<chunk_stream_t>(open_output(folder / "data.db"), 64);

    // Writes one record through `allocate` and `commit`, keeping `used` bytes and giving back the
    // rest. The zero check runs over the whole allocation, so a test that calls this also proves
    // that no earlier record's bytes shine through. `used` must not exceed `allocated`, or the
    // memset overruns the span and the subtraction wraps.
    db_record_location_t put(buffered_t& stream, std::size_t allocated, std::size_t used, std::uint8_t fill)
    {
        const auto out = stream.allocate(allocated);
        EXPECT_EQ(out.size(), allocated);
        for (std::size_t i = 0; i < allocated; ++i) {
            EXPECT_EQ(out[i], std::byte{0});
        }
        std::memset(out.data(), fill, used);
        return stream.commit(allocated - used);
    }

    // Closes the chunk stream first so that its gathered writes are on disk. Flush or destroy the
    // buffered stream before calling this, or its last records are missing from the result.
    std::vector<std::uint8_t> file()
    {
        chunks->close();
        return read_file(folder / "data.db");
    }
};

TEST_F(db_buffered_chunk_stream_test, a_first_record_reserves_a_chunk_that_shrinks_to_its_use)
{
    {
        buffered_t stream(chunks, small_chunk_buffer_size);
        EXPECT_EQ(put(stream, 150, 100, 0xAB), (db_record_location_t{0, 100}));
        // The whole chunk counts as taken while the stream is open, although only 100 bytes are
        // used.
        EXPECT_EQ(chunks->file_end(), small_chunk_buffer_size);
    }
    // Nothing lies behind the chunk, so its tail goes back to the file end: 100 rounded up to
    // 64-byte alignment is 128, and no free block remains.
    EXPECT_EQ(chunks->file_end(), 128u);
    EXPECT_EQ(chunks->free_block_count(), 0u);
    const auto bytes = file();
    // The padding up to 128 is not written when nothing follows it, so the file stops at the
    // record's last byte.
    ASSERT_EQ(bytes.size(), 100u);
    EXPECT_EQ(bytes[99], 0xAB);
}

TEST_F(db_buffered_chunk_stream_test, a_chunk_that_is_not_last_leaves_its_tail_for_reuse)
{
    {
        buffered_t stream(chunks, small_chunk_buffer_size);
        put(stream, 100, 100, 1);
        // Lands behind the reserved chunk, which is therefore no longer last and cannot shrink the
        // file end.
        chunks->append(std::vector<std::byte>(10, std::byte{2}));
    }
    // Pairs are size, then offset: the 1048576-byte chunk keeps 128 bytes, leaving 1048576 - 128 =
    // 1048448 at offset 128.
    EXPECT_EQ(chunks->free_blocks(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1048448, 128}}));
    buffered_t next(chunks, small_chunk_buffer_size);
    // The free block is 128 bytes short of the buffer size but is still taken, because the record
    // fits.
    EXPECT_EQ(put(next, 100, 100, 3).offset, 128u);
    EXPECT_EQ(chunks->free_block_count(), 0u);
}

TEST_F(db_buffered_chunk_stream_test, records_lie_back_to_back_and_never_straddle_a_chunk)
{
    // The smallest buffer is the alignment: 64-byte chunks.
    buffered_t stream(chunks, 1);
    EXPECT_EQ(stream.buffer_size(), 64u);
    std::vector<db_record_location_t> placed;
    for (std::uint8_t i = 1; i <= 6; ++i) {
        placed.push_back(put(stream, 30, 20, i));
    }
    // Two records fill 40 bytes; a third would not fit into the 64-byte chunk.
    EXPECT_EQ(placed[0], (db_record_location_t{0, 20}));
    EXPECT_EQ(placed[1], (db_record_location_t{20, 20}));
    // Fit is judged by the 30 bytes allocated, not the 20 kept: 40 + 30 = 70 exceeds 64, though 40
    // + 20 would not.
    EXPECT_EQ(placed[2], (db_record_location_t{64, 20}));
    // Two records per chunk put the sixth one second in the third chunk: 128 + 20 = 148.
    EXPECT_EQ(placed[5], (db_record_location_t{148, 20}));
    stream.flush();
    const auto bytes = file();
    for (std::size_t r = 0; r < placed.size(); ++r) {
        for (std::uint64_t i = 0; i < placed[r].length; ++i) {
            EXPECT_EQ(bytes.at(placed[r].offset + i), r + 1);
        }
    }
}

TEST_F(db_buffered_chunk_stream_test, append_writes_a_chunk_that_it_fills_exactly)
{
    buffered_t stream(chunks, 1);
    const std::vector<std::byte> a(40, std::byte{1});
    const std::vector<std::byte> b(24, std::byte{2});
    const std::vector<std::byte> c(50, std::byte{3});
    EXPECT_EQ(stream.append(a), (db_record_location_t{0, 40}));
    EXPECT_EQ(stream.append(b), (db_record_location_t{40, 24}));
    // That chunk is written already; the next record starts the next one.
    EXPECT_EQ(stream.append(c), (db_record_location_t{64, 50}));
    // An empty record has no place of its own: it yields {0, 0} even though the stream stands at
    // 114.
    EXPECT_EQ(stream.append({}), (db_record_location_t{0, 0}));
    stream.flush();
    const auto bytes = file();
    ASSERT_EQ(bytes.size(), 114u);
    EXPECT_EQ(bytes[39], 1);
    EXPECT_EQ(bytes[63], 2);
    EXPECT_EQ(bytes[113], 3);
}

TEST_F(db_buffered_chunk_stream_test, an_unused_allocation_reserves_nothing)
{
    buffered_t stream(chunks, small_chunk_buffer_size);
    // A zero-length allocation opens nothing, so the next `allocate` needs no commit in between.
    EXPECT_TRUE(stream.allocate(0).empty());
    (void)stream.allocate(16);
    // Giving back all 16 bytes leaves no record, and a chunk is reserved only once there is one;
    // the file end stays at 0.
    EXPECT_EQ(stream.commit(16), (db_record_location_t{0, 0}));
    EXPECT_EQ(chunks->file_end(), 0u);
}

TEST_F(db_buffered_chunk_stream_test, allocations_and_commits_pair_up)
{
    buffered_t stream(chunks, small_chunk_buffer_size);
    EXPECT_EQ(assertion_of([&] { stream.commit(0); }), "allocate_length > 0");
    (void)stream.allocate(8);
    EXPECT_EQ(assertion_of([&] { (void)stream.allocate(8); }), "allocate_length == 0");
    EXPECT_EQ(assertion_of([&] { (void)stream.append(std::vector<std::byte>(1)); }), "allocate_length == 0");
    EXPECT_EQ(assertion_of([&] { stream.commit(9); }), "allocate_length >= n");
    // The rejected calls above must leave the open allocation untouched: it still holds 8 bytes,
    // and giving back 3 leaves 5.
    EXPECT_EQ(stream.commit(3).length, 5u);
}

TEST_F(db_buffered_chunk_stream_test, every_allocation_is_zero_whatever_the_buffer_held_before)
{
    // 64-byte chunks, so the buffer is written and refilled many times; records are written
    // whole, given back in part, abandoned after being scribbled over, appended, and one is larger
    // than the buffer (which then grows).
    buffered_t stream(chunks, 1);
    std::vector<std::pair<db_record_location_t, std::uint8_t>> placed;
    for (std::uint8_t round = 1; round <= 12; ++round) {
        // Every third round keeps all 40 bytes and the others only 9, so successive records end at
        // shifting positions in the 64-byte buffer.
        placed.emplace_back(put(stream, 40, round % 3 == 0 ? 40 : 9, round), round);
        auto scribbled = stream.allocate(30);
        std::memset(scribbled.data(), 0xEE, scribbled.size());
        // Ends the allocation without a record. The 0xEE bytes must be gone by the next `put`,
        // whose zero check would find them.
        stream.abandon_allocation();
        if (round % 4 == 0) {
            const std::vector<std::byte> record(7, std::byte{round});
            placed.emplace_back(stream.append(record), round);
        }
    }
    placed.emplace_back(put(stream, 200, 150, 0x55), 0x55);
    placed.emplace_back(put(stream, 20, 5, 0x66), 0x66);
    stream.flush();
    const auto bytes = file();
    for (const auto& [where, fill] : placed) {
        for (std::uint64_t i = 0; i < where.length; ++i) {
            ASSERT_EQ(bytes.at(where.offset + i), fill) << "record at " << where.offset;
        }
    }
}

TEST_F(db_buffered_chunk_stream_test, a_large_chunk_goes_out_in_parts_with_its_records_where_they_were_placed)
{
    // 3.5 MB of records into a 4 MiB chunk, written in parts ahead of the chunk's end while other
    // writes land behind the chunk; the chunk still ends as one, giving back its unused tail.
    constexpr std::uint64_t chunk = 4 * 1024 * 1024;
    constexpr std::size_t record_size = 700;
    std::vector<std::pair<db_record_location_t, std::uint8_t>> placed;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> appended;
    {
        buffered_t stream(chunks, chunk);
        for (std::size_t i = 0; i < 5000; ++i) {
            // Runs from 1 to 251, so a record never looks like an unwritten gap of zeros.
            const auto fill = static_cast<std::uint8_t>(i % 251 + 1);
            if (i % 2 == 0) {
                placed.emplace_back(put(stream, record_size + 50, record_size, fill), fill);
            }
            else {
                placed.emplace_back(stream.append(std::vector<std::byte>(record_size, std::byte{fill})), fill);
            }
            // All 5000 records share the first chunk, so they lie back to back from offset 0
            // whichever way they were written.
            ASSERT_EQ(placed.back().first.offset, i * record_size);
            // The first of these comes right after record 0 has reserved the chunk, so all 50 land
            // at or beyond 4 MiB and keep the chunk from being last.
            if (i % 100 == 0) {
                appended.emplace_back(chunks->append(std::vector<std::byte>(10, std::byte{0xF0})), 0xF0);
            }
        }
    }
    // The records' end rounded up to the 64-byte alignment.
    const std::uint64_t used = (5000 * record_size + 63) / 64 * 64;
    EXPECT_EQ(chunks->free_blocks(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{chunk - used, used}}));
    const auto bytes = file();
    for (const auto& [where, fill] : placed) {
        for (std::uint64_t i = 0; i < where.length; ++i) {
            ASSERT_EQ(bytes.at(where.offset + i), fill) << "record at " << where.offset;
        }
    }
    for (const auto& [offset, fill] : appended) {
        EXPECT_EQ(offset % 64, 0u);
        EXPECT_GE(offset, chunk);
        for (std::uint64_t i = 0; i < 10; ++i) {
            ASSERT_EQ(bytes.at(offset + i), fill);
        }
    }
}

// Records encoded in place, scribbling over their whole bound, land where `append` puts them,
// and later allocations are still zero; a record that could end the reservation, or one before
// any reservation, gets no room and goes through `append`.
TEST_F(db_buffered_chunk_stream_test, records_encoded_in_place_land_where_append_puts_them)
{
    constexpr std::size_t bound = 24;
    struct step_t {
        std::size_t length;
        bool allocate;
    };
    std::vector<step_t> steps;
    for (std::size_t i = 0; i < 300; ++i) {
        // Lengths cycle through 1 to 24 (1, 8, 15, 22, 5, ...), as 7 and 24 share no factor. Every
        // fifth step uses `put`, whose zero check would expose leftover scribbles.
        steps.push_back({1 + (i * 7) % bound, i % 5 == 0});
    }
    // Writes the same steps to a fresh file and returns the locations, the file's bytes and the
    // count of refused rooms. Only the 240 steps without `allocate` differ between the two runs.
    const auto write = [&](const boost::filesystem::path& path, bool in_place) {
        auto output = std::make_shared<chunk_stream_t>(open_output(path), 64);
        std::vector<db_record_location_t> locations;
        std::size_t no_room = 0;
        {
            // 256-byte chunks: many records come near a chunk's end.
            buffered_t stream(output, 256);
            for (std::size_t i = 0; i < steps.size(); ++i) {
                const auto fill = static_cast<std::byte>(i % 251 + 1);
                if (steps[i].allocate) {
                    locations.push_back(put(stream, bound, steps[i].length, static_cast<std::uint8_t>(fill)));
                    continue;
                }
                std::byte* const room = in_place ? stream.append_room(bound) : nullptr;
                if (room != nullptr) {
                    // Dirties the whole bound before the real bytes go in, as an encoder may;
                    // `append_encoded` gets the bound as well as the length and must leave the
                    // rest zero.
                    std::memset(room, 0xEE, bound);
                    std::memset(room, static_cast<int>(fill), steps[i].length);
                    locations.push_back(stream.append_encoded(steps[i].length, bound));
                }
                else {
                    no_room += in_place ? 1 : 0;
                    locations.push_back(stream.append(std::vector<std::byte>(steps[i].length, fill)));
                }
            }
        }
        // The inner scope has ended the buffered stream by now, so its last chunk is handed over
        // before the output closes.
        output->close();
        return std::make_tuple(locations, read_file(path), no_room);
    };
    const auto [appended, appended_bytes, unused] = write(folder / "appended.db", false);
    const auto [in_place, in_place_bytes, no_room] = write(folder / "in_place.db", true);
    EXPECT_EQ(in_place, appended);
    EXPECT_EQ(in_place_bytes, appended_bytes);
    // Keeps both paths covered: some records are refused room near a chunk's end, yet more than
    // 140 of the 240 are encoded in place.
    EXPECT_GT(no_room, 10u);
    EXPECT_LT(no_room, 100u);

    buffered_t fresh(chunks, small_chunk_buffer_size);
    EXPECT_EQ(fresh.append_room(bound), nullptr);
}

TEST_F(db_buffered_chunk_stream_test, bytes_spilled_just_past_a_record_are_cleared_for_the_next_one)
{
    buffered_t stream(chunks, small_chunk_buffer_size);
    auto out = stream.allocate(40);
    // Overwrites the 4 bytes to keep plus the spill allowed behind them. `commit` has to clear
    // that spill, or the zero check in the next `put`, which starts at offset 4, fails.
    std::memset(out.data(), 0xAA, 4 + buffered_t::encoder_spill_bytes);
    EXPECT_EQ(stream.commit(36), (db_record_location_t{0, 4}));
    EXPECT_EQ(put(stream, 40, 3, 0xBB), (db_record_location_t{4, 3}));
}

TEST_F(db_buffered_chunk_stream_test, a_commit_whose_given_back_bytes_were_written_is_a_broken_invariant)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checked in builds with assertions";
#else
    buffered_t stream(chunks, small_chunk_buffer_size);
    auto out = stream.allocate(40);
    // The first byte beyond the permitted spill. Bytes given back from there on must still be
    // zero, which `commit` checks only in builds with assertions.
    out[4 + buffered_t::encoder_spill_bytes] = std::byte{1};
    // `rfind` with position 0 is a prefix test, so the rest of the assertion's text may change
    // freely.
    EXPECT_EQ(assertion_of([&] { stream.commit(36); }).rfind("std::all_of", 0), 0u);
#endif
}

}
}
