/*
 * Builds a small database with fixed contents, in one of two layouts. write_sample_db makes the
 * folder and picks the layout; the chosen writer creates data.db and index.db, opens a root over
 * them, fills directories and streams under it, and closes the root last. Keys, counters and texts
 * all come from constants and loop counters, so nothing depends on the clock or on chance. Between
 * them the streams cover evenly spaced keys, keys that step back, records appended ready-made, and
 * a stream without records.
 */
#include "sample_db_writer.hpp"

#include "db/codec/codec.hpp"
#include "db/write/db_keyed_stream_map.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>

#include <string>
#include <thread>
#include <vector>

namespace corvane::db::tools {
namespace {

using single_root_t = write::db_root_base_t<std::uint64_t, write::single_threaded_writer_strategy_t>;
using report_root_t = write::db_root_base_t<std::uint64_t, write::multi_threaded_writer_strategy_t>;

boost::nowide::ofstream open_output(const boost::filesystem::path& path)
{
    // trunc discards what an existing file held, so a second run in the same folder replaces the
    // earlier sample. binary prevents newline translation on Windows, which would shift the
    // offsets.
    boost::nowide::ofstream out(path.string(), std::ios::binary | std::ios::trunc | std::ios::out);
    if (!out) {
        throw std::runtime_error("Cannot create " + path.string());
    }
    return out;
}

/// A sample record: a counter and a text naming its stream and position.
struct sample_record_t {
    std::uint32_t counter;
    std::string text;

    // An upper bound, known before encoding. The encoded record may be shorter, which is why
    // encode() returns the unused tail of its buffer.
    std::size_t bound() const { return codec::max_size_32 + codec::max_size_count + text.size(); }
    std::span<std::byte> encode(std::span<std::byte> out) const { return codec::write(codec::write(out, counter), text); }
};

sample_record_t make_record(std::uint64_t stream_key, std::uint64_t i)
{
    // Appended piece by piece: GCC 12 at -O3 misreads a chain of string sums (-Wrestrict).
    std::string text = "s";
    text += std::to_string(stream_key);
    text += "-r";
    text += std::to_string(i);
    // Stream key 1 and position 7 give counter 21 and text "s1-r7". The largest position used here
    // is 999, so the product fits 32 bits easily.
    return {static_cast<std::uint32_t>(i * 3), text};
}

template <typename Handle>
void write_references(Handle& dir, std::uint8_t count)
{
    for (std::uint8_t kind = 0; kind < count; ++kind) {
        std::string token = "token ";
        // kind is promoted to int here, so the text gets the digit ("token 0") and not the
        // character with that code.
        token += std::to_string(kind);
        const auto out = dir.chunk_stream().allocate(codec::max_size_count + token.size());
        // Space is allocated for the largest encoding; what is passed on is the number of bytes
        // left unused, not the number written.
        dir.write_record_reference(kind, codec::write(out, token).size());
    }
}

void write_capture_form(const boost::filesystem::path& folder)
{
    single_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
    {
        write::db_stream_base_t<single_root_t> samples(root, root.get_or_create_directory(root.get_or_create_directory(1), 0));
        // Evenly spread in time: blocks close at 129 entries once they span more than 1 ms.
        auto even = samples.create_stream(0);
        // Any 129 neighbouring entries span 128 steps of 10,000, that is 1,280,000 in key0.
        for (std::uint64_t i = 0; i < 1000; ++i) {
            const auto r = make_record(0, i);
            even.write_record(static_cast<std::int64_t>(i) * 10'000, i, r.bound(), [&](auto out) { return r.encode(out); });
        }
        // Every seventh record steps back in time: unsorted blocks whose ranges overlap.
        auto jumpy = samples.create_stream(1);
        for (std::uint64_t i = 0; i < 600; ++i) {
            const auto r = make_record(1, i);
            // The cast to a signed type comes first because keys go below zero: record 6 has key
            // 60,000, record 7 has 70,000 - 2,500,000 = -2,430,000. From record 252 on, the
            // shifted keys repeat earlier ones: 252 gets 20,000, the key of record 2, and key1 is
            // 0 for both.
            const std::int64_t key0 = static_cast<std::int64_t>(i) * 10'000 - (i % 7 == 0 ? 2'500'000 : 0);
            jumpy.write_record(key0, 0, r.bound(), [&](auto out) { return r.encode(out); });
        }

        // Records encoded by their writer and appended whole, with a definition record at -1.
        write::db_stream_base_t<single_root_t> other_vm(root, root.get_or_create_directory(root.get_or_create_directory(1), 1));
        auto small = other_vm.create_stream(0);
        for (std::uint64_t i = 0; i < 5; ++i) {
            const auto r = make_record(2, i);
            std::vector<std::byte> encoded(r.bound());
            // The buffer starts at the upper bound and is cut to the bytes really written, as
            // append() takes the whole vector as the record.
            encoded.resize(encoded.size() - r.encode(encoded).size());
            const auto location = small.chunk_stream().append(encoded);
            // key0 runs -1, 100, 200, 300, 400. The entry is pushed by hand, since append() only
            // yields the location of the bytes.
            small.push({i == 0 ? -1 : static_cast<std::int64_t>(i) * 100, i, location.offset, location.length});
        }

        write::db_stream_base_t<single_root_t> counters(root, root.get_or_create_directory(root.get_or_create_directory(2), 0));
        // Never written to, so the sample also holds a stream without records.
        auto empty = counters.create_stream(5);
        write_references(counters, 3);
    }
    // The block above has ended, so no stream or directory writer that uses the root is still
    // alive when it closes.
    root.close();
}

void write_report_form(const boost::filesystem::path& folder)
{
    report_root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
    const std::uint64_t top = root.get_or_create_directory(0, 0);
    // Two writing threads, one after the other so that the file is the same on every run.
    for (std::uint64_t t = 0; t < 2; ++t) {
        // The thread is joined within the same statement, so capturing root by reference is sound,
        // and the map, directory and streams local to the thread are gone before the next one
        // starts.
        std::thread([&root, top, t] {
            write::db_keyed_stream_map_t<report_root_t> map(root, top);
            auto& dir = map.get_or_create(10 + t);
            for (std::uint64_t k = 0; k < 2; ++k) {
                // Stream keys stay distinct across directories: 0 and 1 under key 10, 2 and 3
                // under key 11.
                const std::uint64_t key = t * 2 + k;
                auto stream = dir.create_stream<l1_value_index_entry_t>(key);
                for (std::uint64_t i = 0; i < 300; ++i) {
                    const auto r = make_record(key, i);
                    // Record 4 gets key0 36,000, key1 1 and value 16. key0 rises with every
                    // record, so the cycling key1 never affects the order.
                    stream.write_record(
                        static_cast<std::int64_t>(i) * 9'000, i % 3, r.bound(), [&](auto out) { return r.encode(out); }, i * i);
                }
            }
            write_references(dir, 2);
        }).join();
    }
    root.close();
}

}

void write_sample_db(const boost::filesystem::path& folder, bool report_form)
{
    boost::filesystem::create_directories(folder);
    if (report_form) {
        write_report_form(folder);
    }
    else {
        write_capture_form(folder);
    }
}

}
