/*
 * Writes random records to databases with many streams, reopens them and compares what is read
 * with what was kept in memory. make_records supplies the records, the tests send them through the
 * single-threaded and multi-threaded writers, and expect_stream checks one stream at a time, whole
 * and through a window. The index entry supplies the keys and the value, the data file the text
 * and pairs. All writers must be released before the root is closed, and it must be closed before
 * reading starts.
 */
#include "db/codec/codec.hpp"
#include "db/read/db_root_base.hpp"
#include "db/write/db_keyed_stream_map.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

#include "test_files.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace corvane::db {
namespace {

using test::open_output;
using corvane::test::scratch_directory_t;
using read_root_t = read::db_root_base_t<std::uint64_t>;

/// One record as a test writes it and expects it back.
struct record_t {
    std::int64_t key0;
    // Holds the record's position in its stream, so no two records of a stream share both keys.
    std::uint64_t key1;
    std::uint64_t value;
    std::string text;
    std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;

    // Upper limit for encode(): the text's length prefix, the text, the pair count, and 20 bytes
    // per pair for two numbers of at most ten bytes each. It has to grow with any field added to
    // the encoding.
    std::size_t bound() const { return codec::max_size_count + text.size() + codec::max_size_count + 20 * pairs.size(); }
    // Returns the unused rest of `out`, not the part written; callers get the record's size by
    // subtraction.
    std::span<std::byte> encode(std::span<std::byte> out) const { return codec::write(codec::write(out, text), pairs); }
    friend bool operator==(const record_t&, const record_t&) = default;
    friend void PrintTo(const record_t& r, std::ostream* os) { *os << "{" << r.key0 << ", " << r.key1 << ", " << r.text << "}"; }
};

/// Records of one stream: key0 mostly rising with jumps past the block span and now and then a
/// step back, so that blocks close by span, come out unsorted and overlap.
std::vector<record_t> make_records(std::uint64_t seed, std::size_t count)
{
    std::mt19937_64 random(seed);
    std::vector<record_t> records;
    std::int64_t time = static_cast<std::int64_t>(seed % 1000) - 500;
    for (std::size_t i = 0; i < count; ++i) {
        // The step may be 0, so neighbours can share a key0, and key1 then decides their order.
        time += static_cast<std::int64_t>(random() % 20'000);
        // Only this record steps back, about one in 17; `time` itself keeps rising. With steps of
        // 10,000 on average, 3,000,000 is roughly 300 records back.
        const std::int64_t key0 = (random() % 17 == 0) ? time - 3'000'000 : time;
        // The text names seed and position, so a failed comparison shows which stream and record
        // it came from.
        record_t r{key0, i, random(), "r" + std::to_string(seed) + "-" + std::to_string(i), {}};
        const std::uint64_t pair_count = random() % 4;
        for (std::uint64_t p = 0; p < pair_count; ++p) {
            r.pairs.emplace_back(random(), -static_cast<std::int64_t>(p));
        }
        records.push_back(std::move(r));
    }
    return records;
}

std::vector<record_t> sorted(std::vector<record_t> records)
{
    // The reader merges entries by key, not in the order of writing, so the expected records need
    // the same order. Unique key pairs leave no ties for the unstable sort to shuffle.
    std::sort(records.begin(), records.end(),
              [](const record_t& a, const record_t& b) { return std::tie(a.key0, a.key1) < std::tie(b.key0, b.key1); });
    return records;
}

record_t decode(const read_root_t& root, std::int64_t key0, std::uint64_t key1, std::uint64_t value, std::uint64_t offset,
                std::uint64_t length)
{
    auto bytes = root.get_span(offset, length);
    record_t r{key0, key1, value, {}, {}};
    codec::read(bytes, r.text);
    codec::read(bytes, r.pairs);
    // Nothing may be left over: the stored length must cover the record exactly and not the larger
    // bound that was reserved for it.
    EXPECT_TRUE(bytes.empty());
    return r;
}

template <typename Entry>
std::vector<record_t> read_records(const read_root_t& root, std::uint64_t stream, std::optional<read::key0_window_t> window = {})
{
    std::vector<record_t> result;
    auto reader = root.read_stream<Entry>(stream, window);
    while (const auto e = reader.next()) {
        std::uint64_t value = 0;
        // Must be decided at compile time, since only entries with five fields have a value member
        // to read.
        if constexpr (Entry::field_count == 5) {
            value = e->value;
        }
        result.push_back(decode(root, e->key0, e->key1, value, e->offset, e->length));
    }
    return result;
}

template <typename Entry>
void expect_stream(const read_root_t& root, std::uint64_t stream, const std::vector<record_t>& written)
{
    auto expected = sorted(written);
    if constexpr (Entry::field_count == 4) {
        // Capture streams store no value beside the entry.
        for (auto& r : expected) {
            r.value = 0;
        }
    }
    // A failed ASSERT leaves only this helper; the calling test goes on with its next stream.
    ASSERT_EQ(read_records<Entry>(root, stream), expected) << "stream " << stream;
    // A window only drops blocks wholly outside it: every record inside it is still read.
    const read::key0_window_t window{expected[expected.size() / 3].key0, expected[expected.size() / 2].key0};
    std::vector<record_t> inside;
    for (const auto& r : read_records<Entry>(root, stream, window)) {
        if (r.key0 >= window.from && r.key0 <= window.to) {
            inside.push_back(r);
        }
    }
    std::vector<record_t> expected_inside;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(expected_inside),
                 [&](const record_t& r) { return r.key0 >= window.from && r.key0 <= window.to; });
    EXPECT_EQ(inside, expected_inside) << "stream " << stream;
    // More than three blocks show that the stream really was split, so the window had something to
    // drop.
    EXPECT_GT(root.l0_entries(stream).size(), 3u) << "stream " << stream;
}

TEST(db_round_trip, single_threaded_capture_database)
{
    using root_t = write::db_root_base_t<std::uint64_t, write::single_threaded_writer_strategy_t>;
    scratch_directory_t folder;
    // (top key, vm key, stream key) -> records
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::vector<record_t>> written;
    {
        root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        std::vector<write::db_stream_writer_t<write::single_threaded_writer_strategy_t>> streams;
        std::vector<std::vector<record_t>*> targets;
        for (std::uint64_t top : {1, 4}) {
            for (std::uint64_t vm : {0, 9}) {
                write::db_stream_base_t<root_t> dir(root, root.get_or_create_directory(root.get_or_create_directory(top), vm));
                for (std::uint64_t key : {0, 1, 2}) {
                    streams.push_back(dir.create_stream(key));
                    // The pointer stored below stays good while more streams are added, because a
                    // std::map does not move its elements.
                    auto& records = written[{top, vm, key}];
                    // Top, vm and key make a different seed for each of the twelve streams, from
                    // 100 for (1, 0, 0) to 492 for (4, 9, 2).
                    records = make_records(top * 100 + vm * 10 + key, 1500 + 100 * key);
                    targets.push_back(&records);
                }
            }
        }
        // Interleaved like pass two; every second stream encodes its records itself and appends them.
        for (std::size_t i = 0; i < 1800; ++i) {
            for (std::size_t s = 0; s < streams.size(); ++s) {
                if (i >= targets[s]->size()) {
                    continue;
                }
                const record_t& r = (*targets[s])[i];
                if (s % 2 == 0) {
                    streams[s].write_record(r.key0, r.key1, r.bound(), [&](std::span<std::byte> out) { return r.encode(out); });
                }
                else {
                    std::vector<std::byte> encoded(r.bound());
                    const auto rest = r.encode(encoded);
                    // encode() returned what it did not use, so taking that off the bound leaves
                    // the exact record. Appending the whole buffer would store a wrong length.
                    encoded.resize(encoded.size() - rest.size());
                    const auto location = streams[s].chunk_stream().append(encoded);
                    streams[s].push({r.key0, r.key1, location.offset, location.length});
                }
            }
        }
        // Releases the writers' hold on the data stream, without which close() would refuse.
        streams.clear();
        root.close();
    }
    ASSERT_TRUE(read::is_valid_db_metadata_file(folder / "index.db"));
    const auto root = read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
    EXPECT_EQ(root.first_level_keys(), (std::set<std::uint32_t>{1, 4}));
    for (const auto& [keys, records] : written) {
        const auto [top, vm, key] = keys;
        const auto stream = root.child_streams(root.find_child(root.find_child(0, top), vm)).at(key);
        expect_stream<l1_index_entry_t>(root, stream, records);
    }
}

TEST(db_round_trip, multi_threaded_report_database)
{
    using strategy_t = write::multi_threaded_writer_strategy_t;
    using root_t = write::db_root_base_t<std::uint64_t, strategy_t>;
    constexpr std::uint64_t threads = 4;
    scratch_directory_t folder;
    // Guards only the two result maps. The workers call the root without a lock, so the
    // multi-threaded strategy has to do its own locking.
    std::mutex written_lock;
    // stream key (unique across threads) -> records; the directory key is the thread's
    std::map<std::uint64_t, std::vector<record_t>> written;
    std::map<std::uint64_t, std::vector<std::string>> referenced;
    {
        root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
        const std::uint64_t top = root.get_or_create_directory(0, 0);
        std::vector<std::thread> workers;
        for (std::uint64_t t = 0; t < threads; ++t) {
            // `t` is captured by value, because the loop changes it while the workers are already
            // running.
            workers.emplace_back([&, t] {
                write::db_keyed_stream_map_t<root_t> map(root, top);
                auto& dir = map.get_or_create(100 + t);
                // Every thread also adds a stream of its own to one common directory.
                write::db_stream_base_t<root_t> common(root, root.get_or_create_directory(top, 1));
                std::vector<write::db_stream_writer_t<strategy_t, l1_value_index_entry_t>> streams;
                std::vector<std::vector<record_t>> records;
                for (std::uint64_t k = 0; k < 3; ++k) {
                    // The last digit tells where a stream belongs: 0 to 2 are in the thread's own
                    // directory, 9 is in the common one.
                    streams.push_back(dir.create_stream<l1_value_index_entry_t>(t * 10 + k));
                    records.push_back(make_records(1000 + t * 10 + k, 1200));
                }
                streams.push_back(common.create_stream<l1_value_index_entry_t>(t * 10 + 9));
                records.push_back(make_records(1000 + t * 10 + 9, 1200));
                std::vector<std::string> texts;
                for (std::size_t i = 0; i < 1200; ++i) {
                    for (std::size_t s = 0; s < streams.size(); ++s) {
                        const record_t& r = records[s][i];
                        streams[s].write_record(
                            r.key0, r.key1, r.bound(), [&](std::span<std::byte> out) { return r.encode(out); }, r.value);
                    }
                    // Gives 12 texts per thread with kinds 0 to 11, well below the limit of 64.
                    if (i % 100 == 0) {
                        texts.push_back("token " + std::to_string(t) + "/" + std::to_string(i));
                        // Ten bytes are room for the length prefix. What codec::write leaves over
                        // goes on as the unused part, so the reference covers the text alone. This
                        // is the stream the directory's own writers share, so the allocation has
                        // to be finished before the next record.
                        const auto out = dir.chunk_stream().allocate(10 + texts.back().size());
                        dir.write_record_reference(static_cast<std::uint8_t>(i / 100), codec::write(out, texts.back()).size());
                    }
                }
                // Streams and map are released inside the worker, so that after the joins the root
                // is the only holder left and may close.
                streams.clear();
                map.clear();
                const std::lock_guard guard(written_lock);
                for (std::uint64_t k = 0; k < 3; ++k) {
                    written[t * 10 + k] = std::move(records[k]);
                }
                written[t * 10 + 9] = std::move(records[3]);
                referenced[100 + t] = std::move(texts);
            });
        }
        for (auto& w : workers) {
            w.join();
        }
        root.close();
    }
    const auto root = read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
    const auto top = root.find_child(0, 0);
    // One directory for each thread plus the common one makes five.
    EXPECT_EQ(root.child_directories(top).size(), threads + 1);
    for (const auto& [key, records] : written) {
        // Undoes the numbering: key 19 ends in 9 and lies in directory 1, key 12 lies in directory
        // 100 + 1 = 101.
        const auto dir = key % 10 == 9 ? root.find_child(top, 1) : root.find_child(top, 100 + key / 10);
        expect_stream<l1_value_index_entry_t>(root, root.child_streams(dir).at(key), records);
    }
    for (const auto& [key, texts] : referenced) {
        const auto refs = root.record_references(root.find_child(top, key));
        ASSERT_EQ(refs.size(), texts.size());
        for (std::size_t i = 0; i < refs.size(); ++i) {
            // The kinds were given out in rising order, so each must match its position: a
            // thread's references keep their order although four threads wrote at once.
            EXPECT_EQ(refs[i].kind, i);
            auto bytes = root.get_span(refs[i].offset, refs[i].length);
            EXPECT_EQ(codec::read<std::string>(bytes), texts[i]);
        }
    }
}

}
}
