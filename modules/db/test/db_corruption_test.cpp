/*
 * Writes a small database, damages copies of its index and data files, and reads each copy in
 * full. A read may succeed or fail with one of the reader's own errors; any other standard
 * exception fails the test. The index is damaged first, beside intact data, and then the data
 * beside a restored index, so each failure comes from one file. The original stays unchanged
 * throughout, as it supplies the bytes to damage and the positions of the L1 blocks.
 */
#include "db/codec/codec.hpp"
#include "db/read/db_root_base.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

#include "test_files.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane::db {
namespace {

using test::open_output;
using test::read_file;
using corvane::test::scratch_directory_t;
using test::write_file;
using root_t = write::db_root_base_t<std::uint64_t, write::single_threaded_writer_strategy_t>;

// Creates two streams of 400 records each, plus one record reachable only by reference. The inner
// scopes end the streams and the directory before the root is closed.
void write_database(const scratch_directory_t& folder)
{
    root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
    {
        write::db_stream_base_t<root_t> dir(root, root.get_or_create_directory(root.get_or_create_directory(1), 0));
        for (std::uint64_t key = 0; key < 2; ++key) {
            auto stream = dir.create_stream(key);
            for (std::int64_t i = 0; i < 400; ++i) {
                const std::string text = "record " + std::to_string(i);
                const std::vector<std::uint64_t> values{static_cast<std::uint64_t>(i), 7, 1ull << 40};
                // Every 50th key is negated, so the order jumps back: record 49 has 441000 and
                // record 50 has -450000. The 60 is the room for one encoded record, and the
                // callback returns what it left unused.
                stream.write_record((i % 50 == 0 ? -i : i) * 9000, key, 60, [&](std::span<std::byte> out) {
                    return codec::write(codec::write(out, text), values);
                });
            }
        }
        const auto out = dir.chunk_stream().allocate(20);
        // `codec::write` returns the rest of the buffer, so this size is the number of unused
        // bytes and not the encoded length.
        dir.write_record_reference(3, codec::write(out, "referenced").size());
    }
    root.close();
}

/// Reads everything the database holds the way its users do. Returns the number of records.
std::size_t read_everything(const scratch_directory_t& folder)
{
    const auto root = read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
    std::size_t records = 0;
    for (const auto& [parent, streams] : root.stream_map()) {
        for (const auto& [key, stream] : streams) {
            auto reader = root.read_stream(stream);
            while (const auto e = reader.next()) {
                // Each read moves `bytes` past what it decoded, so the text must be read before
                // the values, in the order they were written.
                auto bytes = root.get_span(e->offset, e->length);
                (void)codec::read<std::string>(bytes);
                (void)codec::read<std::vector<std::uint64_t>>(bytes);
                ++records;
            }
            // Takes the windowed read path over the same stream. Its records are not counted, so
            // an intact database still gives 2 * 400 = 800.
            auto windowed = root.read_stream(stream, read::key0_window_t{-1, 100'000});
            while (windowed.next()) {
            }
        }
    }
    for (const auto& [parent, children] : root.directory_map()) {
        for (const auto& [key, id] : children) {
            for (const auto& ref : root.record_references(id)) {
                auto bytes = root.get_span(ref.offset, ref.length);
                (void)codec::read<std::string>(bytes);
            }
        }
    }
    return records;
}

/// A damaged database must fail with the reader's own errors, never crash or throw anything else.
void expect_clean_failure_or_success(const scratch_directory_t& folder, const std::string& what)
{
    // Success is accepted because damage can hit bytes that still decode, such as a record's text.
    // The record count is ignored for the same reason. Keep the specific handlers ahead of
    // `std::exception`, which would otherwise catch what derives from it.
    try {
        (void)read_everything(folder);
    }
    catch (const assertion_failure_t&) {
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_db_metadata_file)) << what;
    }
    catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
}

TEST(db_corruption, damaged_files_fail_with_the_readers_errors)
{
    scratch_directory_t original;
    write_database(original);
    ASSERT_EQ(read_everything(original), 800u);
    const auto index = read_file(original / "index.db");
    const auto data = read_file(original / "data.db");

    scratch_directory_t damaged;
    write_file(damaged / "data.db", data);
    // Cuts at each length from an empty file to one byte short.
    for (std::size_t length = 0; length < index.size(); ++length) {
        write_file(damaged / "index.db", std::vector<std::uint8_t>(index.begin(), index.begin() + length));
        expect_clean_failure_or_success(damaged, "index.db cut at " + std::to_string(length));
    }
    for (std::size_t at = 0; at < index.size(); ++at) {
        // Where the byte already has the value, the file is intact and simply reads well.
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            auto bytes = index;
            bytes[at] = value;
            write_file(damaged / "index.db", bytes);
            expect_clean_failure_or_success(damaged, "index.db byte " + std::to_string(at));
        }
    }

    // Restores the index so that from here on only the data file is damaged.
    write_file(damaged / "index.db", index);
    // At most 40 cuts: 1000 bytes would give steps of 26 and 39 cuts. The added 1 keeps the step
    // above zero for a tiny file.
    for (std::size_t length = 0; length < data.size(); length += data.size() / 40 + 1) {
        write_file(damaged / "data.db", std::vector<std::uint8_t>(data.begin(), data.begin() + length));
        expect_clean_failure_or_success(damaged, "data.db cut at " + std::to_string(length));
    }
    // Half of the trials hit the L1 blocks, the rest anywhere (mostly records).
    std::vector<l1_block_location_t> blocks;
    const auto root = read::open_db_root<std::uint64_t>(original / "index.db", original / "data.db");
    for (const auto& [parent, streams] : root.stream_map()) {
        for (const auto& [key, stream] : streams) {
            for (const auto& entry : root.l0_entries(stream)) {
                blocks.push_back(entry.l1_offset);
            }
        }
    }
    // Makes sure there are several blocks to hit, and that the modulo below never divides by zero.
    ASSERT_GT(blocks.size(), 4u);
    // The fixed seed makes a trial number from a failure message repeatable.
    std::mt19937 random(7);
    for (int trial = 0; trial < 600; ++trial) {
        auto bytes = data;
        for (int n = 0; n < 3; ++n) {
            const auto& block = blocks[random() % blocks.size()];
            // Even trials pick a byte inside the chosen L1 block, odd ones any byte of the file.
            // Each trial changes up to three bytes in a fresh copy, so damage does not build up.
            const std::size_t at = trial % 2 == 0 ? block.offset + random() % block.size : random() % bytes.size();
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        write_file(damaged / "data.db", bytes);
        expect_clean_failure_or_success(damaged, "data.db trial " + std::to_string(trial));
    }
}

}
}
