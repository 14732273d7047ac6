// trelvis-jitdumpbench: how fast jitdump files are parsed and their code is looked up.
//   trelvis-jitdumpbench parse FILE [repeats]   parses the file again and again with fresh maps: MB/s
//   trelvis-jitdumpbench find FILE [lookups] [walks]
//                                               looks up addresses inside the file's records at
//                                               random times after them, through the lookup index
//                                               (lookups, default 1,000,000) and through the bucket
//                                               walk kept for comparison (the first walks of them,
//                                               default 10,000, as a walk costs a scan of the
//                                               buckets): lookups/s

#include "jitdump/jitdump_parser.hpp"
#include "jitdump/jitted_code_map.hpp"

#include "core/console_log_sink.hpp"
#include "core/log_level.hpp"
#include "core/log_sink.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The arguments go on to a printf-style format unchanged, so their types have to match its
// specifiers, as with PRIu64 for 64-bit counts.
template <typename... Args>
void output(const char* format, Args... args)
{
    corvane::logging::logf(corvane::logging::log_level_t::output, CORVANE_HERE, format, args...);
}

// Reads the file whole, so that disk time stays out of the measurements. A path that cannot be
// opened gives an empty vector.
std::vector<std::byte> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* first = reinterpret_cast<const std::byte*>(bytes.data());
    return {first, first + bytes.size()};
}

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int run_parse(const std::vector<std::byte>& bytes, std::uint64_t repeats)
{
    std::uint64_t records = 0;
    const auto start = clock_type::now();
    // A fresh map and parser each round make every insert a real one; in a reused map the same
    // loads would be found as duplicates. Building and destroying the map is part of the measured
    // time.
    for (std::uint64_t i = 0; i < repeats; ++i) {
        corvane::jitdump::jitted_code_map_t map;
        corvane::jitdump::jitdump_parser_t parser(map);
        parser.parse(bytes);
        // Counting also falls inside the timed loop, but it visits only the buckets, not the
        // records.
        for (const auto& [pid, times] : map.processes) {
            for (const auto& [time, addresses] : times) {
                records += addresses.size();
            }
        }
    }
    const double seconds = seconds_since(start);
    // A megabyte is 10^6 bytes here: a file of 5,000,000 bytes parsed 20 times is 100 MB, and in
    // 0.5 s that makes 200 MB/s.
    const double megabytes = static_cast<double>(bytes.size()) * static_cast<double>(repeats) / 1e6;
    output("parse: %zu bytes x %" PRIu64 " in %.3f s: %.1f MB/s, %" PRIu64 " records per parse\n", bytes.size(), repeats,
           seconds, megabytes / seconds, records / repeats);
    return 0;
}

struct query_t {
    std::int32_t pid;
    std::uint64_t time;
    std::uint64_t address;
};

// Counting the hits uses each result, so the compiler cannot drop the lookups, and the printed
// count shows how many queries met code.
template <class Map>
void time_lookups(const char* what, const Map& map, std::span<const query_t> queries)
{
    std::uint64_t found = 0;
    const auto start = clock_type::now();
    for (const query_t& q : queries) {
        found += map.find(q.pid, q.time, q.address) != nullptr ? 1 : 0;
    }
    const double seconds = seconds_since(start);
    output("find (%s): %zu lookups in %.3f s: %.2f M lookups/s, %" PRIu64 " found\n", what, queries.size(), seconds,
           static_cast<double>(queries.size()) / seconds / 1e6, found);
}

int run_find(const std::vector<std::byte>& bytes, std::uint64_t lookups, std::uint64_t walks)
{
    corvane::jitdump::jitted_code_map_t map;
    corvane::jitdump::jitdump_parser_t parser(map);
    parser.parse(bytes);
    std::vector<const corvane::jitdump::jitted_code_record_t*> records;
    for (const auto& [pid, times] : map.processes) {
        for (const auto& [time, addresses] : times) {
            for (const auto& [address, record] : addresses) {
                // Code of size 0 can never be found, and its size is the divisor when an address
                // is picked below.
                if (record.code_size > 0) {
                    records.push_back(&record);
                }
            }
        }
    }
    if (records.empty()) {
        output("find: the file holds no code\n");
        return 1;
    }
    // The fixed seed gives the same queries for the same file and count, so runs can be compared.
    std::mt19937_64 random(42);
    std::vector<query_t> queries;
    queries.reserve(lookups);
    for (std::uint64_t i = 0; i < lookups; ++i) {
        const auto* record = records[random() % records.size()];
        // The time is the record's own or up to 999,999,999 later, and the address lies inside its
        // code: a size of 0x40 gives offsets 0 to 0x3F. The lookup may still return a newer record
        // that covers the same address by then.
        queries.push_back({static_cast<std::int32_t>(record->pid), record->timestamp + random() % 1'000'000'000,
                           record->code_addr + random() % record->code_size});
    }
    // A copy has no index: its lookups walk the buckets.
    const corvane::jitdump::jitted_code_map_t walking = map;
    // The records are not touched by this, and the build itself is not timed.
    map.build_lookup_index();
    output("find: %zu load records with code\n", records.size());
    time_lookups("index", map, queries);
    // Takes the first queries of the same list, so the walk repeats lookups the index has already
    // answered. The minimum is needed because first() must not be asked for more than the span
    // holds.
    time_lookups("walk", walking, std::span<const query_t>(queries).first(std::min<std::size_t>(walks, queries.size())));
    return 0;
}

}

// Returns 0 after a finished run, 1 when find meets a file without code, and 2 for wrong usage.
int main(int argc, char** argv)
{
    // All output goes through this sink, so it is set before the first usage text can be printed.
    // It lives in main and therefore outlasts the runs that write to it.
    corvane::logging::console_log_sink_t sink;
    corvane::logging::set_log_sink(&sink);
    if (argc < 3) {
        output("usage: trelvis-jitdumpbench parse FILE [repeats] | find FILE [lookups] [walks]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::vector<std::byte> bytes = read_file(argv[2]);
    if (mode == "parse") {
        return run_parse(bytes, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20);
    }
    if (mode == "find") {
        return run_find(bytes, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000,
                        argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 10'000);
    }
    output("usage: trelvis-jitdumpbench parse FILE [repeats] | find FILE [lookups] [walks]\n");
    return 2;
}
