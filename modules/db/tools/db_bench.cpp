// trelvis-dbbench: writes a database of many records with either writer strategy, or reads one
// back in key order, and prints the rate. Run the two steps as separate processes to see the
// memory each needs.

#include "db/codec/codec.hpp"
#include "db/read/db_root_base.hpp"
#include "db/write/db_keyed_stream_map.hpp"
#include "db/write/db_root_base.hpp"
#include "db/write/db_stream_base.hpp"

#include "core/console_log_sink.hpp"
#include "core/log_level.hpp"
#include "core/log_sink.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/nowide/fstream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cinttypes>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace corvane::db;
using clock_type = std::chrono::steady_clock;

template <typename... Args>
void output(const char* format, Args... args)
{
    corvane::logging::logf(corvane::logging::log_level_t::output, CORVANE_HERE, format, args...);
}

// Counted per writer: the single-threaded run has 8 streams, the multi-threaded one 4 * 8 = 32.
constexpr std::uint64_t streams_per_writer = 8;
constexpr std::uint64_t report_threads = 4;

boost::nowide::ofstream open_output(const boost::filesystem::path& path)
{
    return boost::nowide::ofstream(path.string(), std::ios::binary | std::ios::trunc | std::ios::out);
}

/// A sample-like record: a thread id, a counter value and a short call chain.
struct bench_record_t {
    std::uint32_t tid;
    std::uint64_t value;
    std::vector<std::uint64_t> frames;

    // Upper bound on what `encode` writes, with ten bytes for each frame because a packed 64-bit
    // value can take that many. A field added to `encode` has to be added here too.
    std::size_t bound() const { return codec::max_size_32 + codec::max_size_64 + codec::max_size_count + 10 * frames.size(); }
    std::span<std::byte> encode(std::span<std::byte> out) const
    {
        // The innermost call runs first, and each one returns the space left after it, so the
        // order is tid, value, frames. `read_all` must decode in the same order.
        return codec::write(codec::write(codec::write(out, tid), value), frames);
    }
};

bench_record_t make_record(std::uint64_t i)
{
    // Everything derives from `i`, so both strategies write the same records for the same count.
    // For i = 100 the tid is 3, the value 700 and the frames 0x400640 and 0x7f00000011c0.
    return {static_cast<std::uint32_t>(i % 97), i * 7, {0x400000 + (i % 4096) * 16, 0x7f0000001000 + (i % 31) * 64}};
}

/// Writes `count` records spread over the streams, key0 rising by about a microsecond with a
/// step back now and then. Returns the sum of the values written.
template <typename Stream, typename Push>
std::uint64_t fill(std::vector<Stream>& streams, std::uint64_t first, std::uint64_t count, Push&& push)
{
    std::uint64_t sum = 0;
    for (std::uint64_t i = first; i < first + count; ++i) {
        const auto r = make_record(i);
        // Every 101st record steps back by 5,000,000. For i = 0 the unsigned subtraction wraps and
        // the cast turns it into -5,000,000, so negative keys occur as well.
        const auto key0 = static_cast<std::int64_t>(i * 1000 - (i % 101 == 0 ? 5'000'000 : 0));
        // Records go round the streams in turn, and `i` serves as key1, which tells apart records
        // with equal key0.
        push(streams[i % streams.size()], key0, i, r);
        sum += r.value;
    }
    return sum;
}

std::uint64_t write_single(const boost::filesystem::path& folder, std::uint64_t count)
{
    using root_t = write::db_root_base_t<std::uint64_t, write::single_threaded_writer_strategy_t>;
    root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
    std::uint64_t sum = 0;
    {
        // The nested call runs first, since its result is an argument of the outer one. The scope
        // ends the streams and the directory before `root.close()`.
        write::db_stream_base_t<root_t> dir(root, root.get_or_create_directory(root.get_or_create_directory(1), 0));
        std::vector<write::db_stream_writer_t<write::single_threaded_writer_strategy_t>> streams;
        for (std::uint64_t k = 0; k < streams_per_writer; ++k) {
            streams.push_back(dir.create_stream(k));
        }
        sum = fill(streams, 0, count, [](auto& stream, std::int64_t key0, std::uint64_t key1, const bench_record_t& r) {
            stream.write_record(key0, key1, r.bound(), [&](std::span<std::byte> out) { return r.encode(out); });
        });
    }
    root.close();
    return sum;
}

std::uint64_t write_multi(const boost::filesystem::path& folder, std::uint64_t count)
{
    using strategy_t = write::multi_threaded_writer_strategy_t;
    using root_t = write::db_root_base_t<std::uint64_t, strategy_t>;
    root_t root(open_output(folder / "data.db"), open_output(folder / "index.db"));
    // Created before the threads start, so that all of them share this one directory.
    const std::uint64_t top = root.get_or_create_directory(0, 0);
    std::atomic<std::uint64_t> sum{0};
    std::vector<std::thread> threads;
    for (std::uint64_t t = 0; t < report_threads; ++t) {
        threads.emplace_back([&, t] {
            write::db_keyed_stream_map_t<root_t> map(root, top);
            // The thread number is the key, so each thread gets a directory of its own. `dir` is a
            // reference obtained from `map` and must not be used after the map is cleared.
            auto& dir = map.get_or_create(t);
            std::vector<write::db_stream_writer_t<strategy_t, l1_value_index_entry_t>> streams;
            for (std::uint64_t k = 0; k < streams_per_writer; ++k) {
                streams.push_back(dir.create_stream<l1_value_index_entry_t>(k));
            }
            // The first `count % report_threads` threads take one record more. For 10 records the
            // shares are 3, 3, 2, 2 and the starts 0, 3, 6, 8, so the ranges meet without gap or
            // overlap.
            const std::uint64_t share = count / report_threads + (t < count % report_threads ? 1 : 0);
            const std::uint64_t first = t * (count / report_threads) + std::min(t, count % report_threads);
            // `fill` sums locally, so the atomic is touched once per thread and not once per
            // record.
            sum += fill(streams, first, share, [](auto& stream, std::int64_t key0, std::uint64_t key1, const bench_record_t& r) {
                stream.write_record(
                    key0, key1, r.bound(), [&](std::span<std::byte> out) { return r.encode(out); }, r.value);
            });
            // The streams came from a directory held by the map, so they end first, and both end
            // before the thread does.
            streams.clear();
            map.clear();
        });
    }
    // The threads use `root` and `sum` by reference, so all must have finished before the root is
    // closed and the sum returned.
    for (auto& t : threads) {
        t.join();
    }
    root.close();
    return sum;
}

/// Reads every stream in key order and decodes every record. Returns (records, sum of values).
template <typename Entry>
std::pair<std::uint64_t, std::uint64_t> read_all(const boost::filesystem::path& folder)
{
    const auto root = read::open_db_root<std::uint64_t>(folder / "index.db", folder / "data.db");
    std::uint64_t records = 0;
    std::uint64_t sum = 0;
    // The outer map goes by parent directory, the inner one from key to stream id. Streams are
    // read one after another, so key order holds within a stream and not across them.
    for (const auto& [parent, streams] : root.stream_map()) {
        for (const auto& [key, stream] : streams) {
            auto reader = root.read_stream<Entry>(stream);
            while (const auto e = reader.next()) {
                auto bytes = root.get_span(e->offset, e->length);
                bench_record_t r;
                // Each read moves `bytes` past the field it decoded, so these three calls must
                // keep the order of `encode`.
                codec::read(bytes, r.tid);
                codec::read(bytes, r.value);
                codec::read(bytes, r.frames);
                // Takes the value from the decoded record, not from the index entry, so a sum
                // equal to the one printed by the write run also covers the contents of data.db.
                sum += r.value;
                ++records;
            }
        }
    }
    return {records, sum};
}

void report(const char* what, std::uint64_t records, clock_type::duration elapsed, std::uint64_t sum)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    output("%s: %" PRIu64 " records in %.3f s, %.0f records/s, value sum %" PRIu64, what, records, seconds,
           static_cast<double>(records) / seconds, sum);
}

}

// Returns 0 on success, 1 when the run throws and 2 for wrong arguments.
int main(int argc, char** argv)
{
    // Installed before the first message, and declared here so that it outlives every later log
    // call in `main`.
    corvane::logging::console_log_sink_t sink;
    corvane::logging::set_log_sink(&sink);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || (args[0] != "write" && args[0] != "read") || (args[1] != "single" && args[1] != "multi")) {
        corvane::logging::logf(corvane::logging::log_level_t::error, CORVANE_HERE,
                               "Usage: trelvis-dbbench write|read single|multi DIR [RECORDS]");
        return 2;
    }
    const boost::filesystem::path folder(args[2]);
    const std::uint64_t count = args.size() > 3 ? std::stoull(args[3]) : 10'000'000;
    const bool single = args[1] == "single";
    try {
        // The time covers opening the files and, when writing, closing the root, so the final
        // flush counts towards the rate.
        const auto start = clock_type::now();
        if (args[0] == "write") {
            boost::filesystem::create_directories(folder);
            const std::uint64_t sum = single ? write_single(folder, count) : write_multi(folder, count);
            report(single ? "write single-threaded" : "write multi-threaded", count, clock_type::now() - start, sum);
            // The write functions have closed and destroyed their root by now, so these are the
            // final sizes.
            output("data.db %" PRIuMAX " bytes, index.db %" PRIuMAX " bytes", boost::filesystem::file_size(folder / "data.db"),
                   boost::filesystem::file_size(folder / "index.db"));
        }
        else {
            // The mode given here selects the entry type, so a database has to be read with the
            // same mode it was written with.
            const auto [records, sum] = single ? read_all<l1_index_entry_t>(folder) : read_all<l1_value_index_entry_t>(folder);
            report(single ? "read four-field entries" : "read five-field entries", records, clock_type::now() - start, sum);
        }
    }
    catch (const std::exception& e) {
        corvane::logging::logf(corvane::logging::log_level_t::error, CORVANE_HERE, "Exception -- %s", e.what());
        return 1;
    }
    return 0;
}
