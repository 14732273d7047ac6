#include "db/write/db_background_writer.hpp"

#include "test_files.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace corvane::db::write {
namespace {

using test::open_output;
using test::read_file;
using corvane::test::file_size_limit_t;
using corvane::test::scratch_directory_t;
using writer_t = db_background_writer_t<>;

/// What the file must hold: every write of the test applied in order onto zeros.
struct expected_file_t {
    std::vector<std::uint8_t> bytes;

    void place(std::uint64_t position, const std::vector<std::byte>& written)
    {
        if (bytes.size() < position + written.size()) {
            bytes.resize(position + written.size(), 0);
        }
        for (std::size_t i = 0; i < written.size(); ++i) {
            bytes[position + i] = static_cast<std::uint8_t>(written[i]);
        }
    }
};

/// Fills the writer's buffer with `bytes` and hands it over at `position`.
bool write_at(writer_t& writer, std::uint64_t position, const std::vector<std::byte>& bytes)
{
    EXPECT_TRUE(writer.fill(bytes).empty());
    return writer.hand_over(position);
}

std::vector<std::byte> bytes_of(std::size_t n, std::uint8_t value)
{
    return std::vector<std::byte>(n, std::byte{value});
}

// A later write to the same bytes lands after the earlier one, wherever the writes go and however
// many are in flight: a single buffer (written by close without a thread), a few, and many more
// than the ring holds, with rewrites of what is still in flight and what was written long ago.
TEST(db_background_writer, writes_land_at_their_positions_in_the_order_handed_over)
{
    struct case_t {
        const char* name;
        int writes;
        std::size_t buffer_size;
    };
    const case_t cases[] = {
        {"one buffer", 1, 4096},
        {"fewer than the ring", 3, 4096},
        {"many rounds of the ring", 200, 4096},
        {"many small buffers", 500, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory_t folder;
        expected_file_t expected;
        std::mt19937_64 random{7};
        std::uint8_t fill = 0;
        {
            writer_t writer(open_output(folder / "data.db"), c.buffer_size);
            std::uint64_t end = 0;
            for (int i = 0; i < c.writes; ++i) {
                const auto bytes = bytes_of(1 + random() % c.buffer_size, ++fill == 0 ? ++fill : fill);
                // Mostly at the end, now and then over the last few writes or anywhere before,
                // and past the end (a hole).
                const std::uint64_t kind = random() % 8;
                std::uint64_t position = end;
                if (kind == 0 && end > 0) {
                    position = random() % end;
                }
                else if (kind == 1) {
                    position = end > 3 * c.buffer_size ? end - random() % (3 * c.buffer_size) : 0;
                }
                else if (kind == 2) {
                    position = end + random() % 1000;
                }
                ASSERT_TRUE(write_at(writer, position, bytes));
                expected.place(position, bytes);
                end = std::max<std::uint64_t>(end, position + bytes.size());
            }
            EXPECT_FALSE(writer.failed());
            EXPECT_TRUE(writer.close());
        }
        EXPECT_EQ(read_file(folder / "data.db"), expected.bytes);
    }
}

TEST(db_background_writer, buffers_fill_to_their_size_and_an_empty_one_is_not_handed_over)
{
    scratch_directory_t folder;
    {
        writer_t writer(open_output(folder / "data.db"), 100);
        EXPECT_EQ(writer.buffer_size(), 100u);
        const auto bytes = bytes_of(250, 1);
        const auto rest = writer.fill(bytes);
        EXPECT_EQ(rest.size(), 150u);
        EXPECT_EQ(rest.data(), bytes.data() + 100);
        EXPECT_EQ(writer.filled(), 100u);
        EXPECT_TRUE(writer.fill(rest).size() == 150u);
        EXPECT_TRUE(writer.hand_over(0));
        EXPECT_EQ(writer.filled(), 0u);
        // Nothing to write: the position is not taken, so no hole is left at 1000.
        EXPECT_TRUE(writer.hand_over(1000));
        EXPECT_EQ(writer.fill(bytes_of(10, 2)).size(), 0u);
        EXPECT_TRUE(writer.hand_over(100));
        EXPECT_TRUE(writer.close());
    }
    std::vector<std::uint8_t> expected(110, 1);
    std::fill(expected.begin() + 100, expected.end(), 2);
    EXPECT_EQ(read_file(folder / "data.db"), expected);
}

TEST(db_background_writer, construction_checks_an_empty_output)
{
    scratch_directory_t folder;
    auto used = open_output(folder / "a");
    used << "x";
    EXPECT_EQ(test::assertion_of([&] { writer_t(std::move(used), 64); }), "this->output.tellp() == 0");
    EXPECT_EQ(test::assertion_of([&] { writer_t(open_output(folder / "b"), 0); }), "capacity > 0");
}

// A full disk: the failure reaches the caller within the buffers in flight, stays reported, and
// nothing handed over after it reaches the file, not even a write over bytes that were written.
TEST(db_background_writer, a_failed_write_is_reported_by_every_later_call_and_drops_the_rest)
{
    constexpr std::size_t buffer = 4096;
    scratch_directory_t folder;
    {
        const file_size_limit_t limit(2 * buffer + buffer / 2);
        writer_t writer(open_output(folder / "data.db"), buffer);
        int reported_at = -1;
        for (int i = 0; i < 20 && reported_at < 0; ++i) {
            if (!write_at(writer, static_cast<std::uint64_t>(i) * buffer, bytes_of(buffer, 1))) {
                reported_at = i;
            }
        }
        // The third buffer fails; the hand-over that needs its slot of the ring waits for it.
        ASSERT_GE(reported_at, 2);
        EXPECT_LE(reported_at, 2 + static_cast<int>(writer_t::buffer_count) - 1);
        EXPECT_TRUE(writer.failed());
        EXPECT_FALSE(write_at(writer, 0, bytes_of(buffer, 9)));
        EXPECT_FALSE(writer.close());
        EXPECT_FALSE(writer.close());
    }
    const auto file = read_file(folder / "data.db");
    ASSERT_EQ(file.size(), 2 * buffer + buffer / 2);
    EXPECT_TRUE(std::all_of(file.begin(), file.end(), [](std::uint8_t b) { return b == 1; }));
}

TEST(db_background_writer, a_failure_of_the_only_buffer_or_the_final_flush_is_reported_by_close)
{
    for (const std::size_t n : {std::size_t{10}, std::size_t{5000}}) {
        SCOPED_TRACE(n);
        writer_t writer(open_output("/dev/full"), 8192);
        EXPECT_TRUE(writer.fill(bytes_of(n, 1)).empty());
        EXPECT_TRUE(writer.hand_over(0));
        EXPECT_FALSE(writer.close());
    }
}

}
}
