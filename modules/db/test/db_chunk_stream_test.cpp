#include "db/write/db_chunk_stream.hpp"

#include "test_files.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace corvane::db::write {
namespace {

using test::assertion_of;
using test::codec_error_of;
using test::open_output;
using test::read_file;
using corvane::test::file_size_limit_t;
using corvane::test::scratch_directory_t;
using chunk_stream_t = db_chunk_stream_t<single_threaded_writer_strategy_t>;

std::vector<std::byte> bytes_of(std::size_t n, std::uint8_t value)
{
    return std::vector<std::byte>(n, std::byte{value});
}

TEST(db_chunk_stream, append_places_each_piece_at_the_aligned_file_end)
{
    scratch_directory_t folder;
    {
        chunk_stream_t chunks(open_output(folder / "data.db"), 64);
        EXPECT_EQ(chunks.append(bytes_of(10, 1)), 0u);
        const auto a = bytes_of(3, 2);
        const auto b = bytes_of(7, 3);
        EXPECT_EQ(chunks.append({a, b}), 64u);
        EXPECT_EQ(chunks.file_end(), 128u);
        chunks.close();
    }
    const auto file = read_file(folder / "data.db");
    ASSERT_EQ(file.size(), 74u);
    EXPECT_EQ(file[9], 1);
    EXPECT_EQ(file[64], 2);
    EXPECT_EQ(file[67], 3);
    EXPECT_EQ(file[73], 3);
}

TEST(db_chunk_stream, bytes_between_placements_read_as_zeros_wherever_writes_go)
{
    scratch_directory_t folder;
    {
        chunk_stream_t chunks(open_output(folder / "data.db"), 64);
        EXPECT_EQ(chunks.append(bytes_of(3, 1)), 0u);
        // Right behind the first piece's padding.
        EXPECT_EQ(chunks.append(bytes_of(5, 2)), 64u);
        const auto reserved = chunks.reserve(128, 128);
        EXPECT_EQ(reserved.offset, 128u);
        // Past the reservation, which is written afterwards, behind this piece.
        EXPECT_EQ(chunks.append(bytes_of(2, 3)), 256u);
        chunks.write_reserved(reserved, bytes_of(10, 4), bytes_of(60, 5));
        EXPECT_EQ(chunks.append(bytes_of(1, 6)), 320u);
        chunks.close();
    }
    std::vector<std::uint8_t> expected(321, 0);
    const auto fill = [&](std::size_t from, std::size_t n, std::uint8_t value) {
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(from), n, value);
    };
    fill(0, 3, 1);
    fill(64, 5, 2);
    fill(128, 10, 4);
    fill(138, 60, 5);
    fill(256, 2, 3);
    fill(320, 1, 6);
    EXPECT_EQ(read_file(folder / "data.db"), expected);
}

// Small writes are gathered and large ones go out at once, in any mix with seeks into
// reservations: every byte lands where its placement said, and the gaps read as zeros.
TEST(db_chunk_stream, small_and_large_writes_in_any_order_land_where_they_were_placed)
{
    scratch_directory_t folder;
    std::vector<std::uint8_t> expected;
    const auto place = [&](std::uint64_t offset, const std::vector<std::byte>& bytes) {
        if (expected.size() < offset + bytes.size()) {
            expected.resize(offset + bytes.size(), 0);
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            expected[offset + i] = static_cast<std::uint8_t>(bytes[i]);
        }
    };
    std::mt19937_64 random{11};
    {
        chunk_stream_t chunks(open_output(folder / "data.db"), 64);
        std::uint8_t fill = 0;
        const auto next_bytes = [&](std::size_t n) { return bytes_of(n, ++fill == 0 ? ++fill : fill); };
        for (int step = 0; step < 400; ++step) {
            const std::uint64_t kind = random() % 10;
            if (kind < 7) {
                // Mostly small appends, now and then one past the size that is written at once.
                const std::size_t n = kind == 0 ? 200'000 + random() % 200'000 : 1 + random() % 900;
                const auto bytes = next_bytes(n);
                place(chunks.append(bytes), bytes);
                continue;
            }
            const auto reservation = chunks.reserve(4096, 4096 + random() % 8192);
            const auto head = next_bytes(random() % 1000);
            chunks.write_part(reservation, 0, head);
            place(reservation.offset, head);
            const auto behind = next_bytes(1 + random() % 100);
            place(chunks.append(behind), behind);
            const auto tail = next_bytes(random() % 3000);
            chunks.write_reserved(reservation, head.size(), {}, tail);
            place(reservation.offset + head.size(), tail);
        }
        chunks.close();
    }
    const auto file = read_file(folder / "data.db");
    ASSERT_GE(file.size(), expected.size());
    EXPECT_TRUE(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(expected.size()), file.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()));
}

TEST(db_chunk_stream, construction_checks_alignment_and_an_empty_output)
{
    scratch_directory_t folder;
    EXPECT_EQ(assertion_of([&] { chunk_stream_t(open_output(folder / "a"), 0); }), "alignment_size > 0");
    EXPECT_EQ(assertion_of([&] { chunk_stream_t(open_output(folder / "a"), 48); }), "alignment_size must be a power of two");
    auto used = open_output(folder / "b");
    used << "x";
    EXPECT_EQ(assertion_of([&] { chunk_stream_t(std::move(used), 64); }), "this->output.tellp() == 0");
}

TEST(db_chunk_stream, freed_tails_of_at_least_1_kib_are_reused_by_best_fit)
{
    scratch_directory_t folder;
    chunk_stream_t chunks(open_output(folder / "data.db"), 64);
    const auto first = chunks.reserve(100, 4096);
    const auto second = chunks.reserve(100, 4096);
    const auto third = chunks.reserve(100, 2048);
    EXPECT_EQ(first.offset, 0u);
    EXPECT_EQ(second.offset, 4096u);
    EXPECT_EQ(third.offset, 8192u);
    EXPECT_EQ(chunks.file_end(), 10240u);

    const auto payload = bytes_of(100, 7);
    // Not the last reservation: the tail of 3968 bytes at 128 is remembered.
    EXPECT_EQ(chunks.write_reserved(first, {}, payload).size, 128u);
    // Two tails of one size share a set.
    chunks.write_reserved(second, {}, payload);
    EXPECT_EQ(chunks.free_block_count(), 2u);
    EXPECT_EQ(chunks.free_blocks(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3968, 128}, {3968, 4224}}));
    // A tail of 1000 bytes is not worth remembering (alignment 8 keeps it unrounded).
    {
        chunk_stream_t small(open_output(folder / "small.db"), 8);
        const auto r = small.reserve(1, 2000);
        (void)small.reserve(1, 8);
        small.write_reserved(r, {}, bytes_of(1000, 1));
        EXPECT_EQ(small.free_block_count(), 0u);
    }
    // The last reservation gives its tail back to the file end instead.
    chunks.write_reserved(third, bytes_of(10, 1), payload);
    EXPECT_EQ(chunks.file_end(), 8192u + 128u);
    EXPECT_EQ(chunks.free_block_count(), 2u);

    // Smallest block that fits the rounded minimum; a larger minimum goes to the end.
    const auto reused = chunks.reserve(3900, 1 << 20);
    EXPECT_EQ(reused.size, 3968u);
    EXPECT_TRUE(reused.offset == 128u || reused.offset == 4224u);
    EXPECT_EQ(chunks.free_block_count(), 1u);
    const auto at_end = chunks.reserve(3969, 5000);
    EXPECT_EQ(at_end.offset, 8320u);
    EXPECT_EQ(at_end.size, 5056u);
    EXPECT_EQ(chunks.reserve(0, 100).size, 0u);
}

TEST(db_chunk_stream, a_full_free_space_map_keeps_large_blocks)
{
    scratch_directory_t folder;
    chunk_stream_t chunks(open_output(folder / "data.db"), 64);
    std::vector<db_chunk_reservation_t> reservations;
    for (int i = 0; i < 4096; ++i) {
        reservations.push_back(chunks.reserve(2048, 2048));
    }
    const auto large = chunks.reserve(8192, 8192);
    const auto small = chunks.reserve(1088, 1088);
    (void)chunks.reserve(64, 64);
    const auto payload = bytes_of(64, 1);
    for (const auto& r : reservations) {
        chunks.write_reserved(r, {}, payload);
    }
    EXPECT_EQ(chunks.free_block_count(), 4096u);
    // 1024 bytes: smaller than every held block, forgotten.
    chunks.write_reserved(small, {}, payload);
    EXPECT_EQ(chunks.free_block_count(), 4096u);
    // Larger than all: small blocks make way down to 3685, then it is added.
    chunks.write_reserved(large, {}, payload);
    EXPECT_EQ(chunks.free_block_count(), 3686u);
    const auto blocks = chunks.free_blocks();
    EXPECT_EQ(blocks.back(), (std::pair<std::uint64_t, std::uint64_t>{8128, large.offset + 64}));
}

TEST(db_chunk_stream, write_reserved_checks_the_reservation)
{
    scratch_directory_t folder;
    chunk_stream_t chunks(open_output(folder / "data.db"), 64);
    const auto r = chunks.reserve(64, 64);
    EXPECT_EQ(assertion_of([&] { chunks.write_reserved(r, bytes_of(60, 0), bytes_of(5, 0)); }),
              "total_alignment_size <= reservation.size");
    const db_chunk_reservation_t inside{0, 128};
    EXPECT_EQ(assertion_of([&] { chunks.write_reserved(inside, {}, bytes_of(5, 0)); }),
              "(file_offset == reservation.offset) || (file_offset >= (reservation.offset + aligned_reservation_size))");
}

TEST(db_chunk_stream, write_failures_are_codec_error_0)
{
    const int could_not_write = static_cast<int>(codec_error_t::could_not_write_metadata);
    // A large piece reaches the device at once.
    {
        chunk_stream_t chunks(open_output("/dev/full"), 64);
        EXPECT_EQ(codec_error_of([&] { chunks.append(bytes_of(1 << 20, 1)); }), could_not_write);
        // Once failed, always failed: nothing later may pass as written.
        EXPECT_EQ(codec_error_of([&] { chunks.append(bytes_of(1, 1)); }), could_not_write);
        EXPECT_EQ(codec_error_of([&] { chunks.close(); }), could_not_write);
    }
    // A small piece stays in the stream's buffer until the file is closed.
    {
        chunk_stream_t chunks(open_output("/dev/full"), 1);
        EXPECT_EQ(chunks.append(bytes_of(24, 1)), 0u);
        EXPECT_EQ(codec_error_of([&] { chunks.close(); }), could_not_write);
    }
    // A failure recorded where it could not be thrown is reported by close.
    {
        scratch_directory_t folder;
        chunk_stream_t chunks(open_output(folder / "data.db"), 64);
        chunks.mark_failed();
        EXPECT_EQ(codec_error_of([&] { chunks.close(); }), could_not_write);
    }
}

// A disk that fills up in the middle of the file, amid gathered writes, large ones and seeks into
// reservations: the failure surfaces at the write that met it or at close, and stays.
TEST(db_chunk_stream, a_disk_that_fills_up_fails_the_file_at_the_write_that_met_it_or_at_close)
{
    const int could_not_write = static_cast<int>(codec_error_t::could_not_write_metadata);
    constexpr std::uint64_t disk = 3 * 1024 * 1024 + 1000;
    for (const std::uint64_t piece : {std::uint64_t{700}, std::uint64_t{300'000}, std::uint64_t{3'000'000}}) {
        SCOPED_TRACE(piece);
        scratch_directory_t folder;
        int failure = -1;
        {
            const file_size_limit_t limit(disk);
            chunk_stream_t chunks(open_output(folder / "data.db"), 64);
            failure = codec_error_of([&] {
                while (chunks.file_end() < 4 * disk) {
                    const auto reservation = chunks.reserve(4096, 8192);
                    (void)chunks.append(bytes_of(static_cast<std::size_t>(piece), 1));
                    chunks.write_reserved(reservation, {}, bytes_of(5000, 2));
                }
                chunks.close();
            });
            // The stream failed for good.
            EXPECT_EQ(codec_error_of([&] { (void)chunks.append(bytes_of(1, 1)); }), could_not_write);
        }
        EXPECT_EQ(failure, could_not_write);
    }
}

}
}
