/*
 * Feeds byte streams made by jitdump_writer_t to the parser and checks the header, the records
 * that land in the map and the text of each failure. The tests write records in file order, parse
 * the bytes once and then query the map by pid, timestamp and address. Names and code in the map
 * point into the writer's bytes, so each writer has to live as long as the map is queried.
 * Malformed and cut input also has to leave the records read before it in place.
 */
#include "jitdump/jitdump_parser.hpp"

#include "jitdump/invalid_jitdump_data.hpp"
#include "test_support/jitdump_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace corvane::jitdump {
namespace {

using test::jitdump_writer_t;

// An empty result means the parse succeeded. Only invalid_jitdump_data_t is caught, so another
// exception type escapes and fails the test.
std::string parse_error(jitdump_parser_t& parser, std::span<const std::byte> bytes)
{
    try {
        parser.parse(bytes);
    } catch (const invalid_jitdump_data_t& e) {
        return e.what();
    }
    return "";
}

// Sums over all pids and timestamps, so code loaded once and moved once counts as two records.
std::size_t record_count(const jitted_code_map_t& map)
{
    std::size_t n = 0;
    for (const auto& [pid, times] : map.processes) {
        for (const auto& [time, addresses] : times) {
            n += addresses.size();
        }
    }
    return n;
}

TEST(jitdump_parser, reads_loads_in_either_byte_order)
{
    for (const bool big : {false, true}) {
        jitdump_writer_t w(big, 2);
        w.load(7, 100, 0x1000, 0x40, "hot", 3);
        // Were the parser to go on from the end of the code instead of the end of the record,
        // these five bytes would be taken for a cut record header and the parse would fail.
        w.load(7, 100, 0x2000, 0x10, "cold", 4, SIZE_MAX, 5); // trailing bytes are ignored
        jitted_code_map_t map;
        jitdump_parser_t parser(map);
        parser.parse(w.data());
        ASSERT_TRUE(parser.header().has_value());
        EXPECT_EQ(parser.header()->byte_order, big ? 1 : 0);
        // The magic is kept as a little-endian read gives it: the bytes 4A 69 54 44 of a
        // big-endian file come out as 0x4454694A. It is not swapped back, while the fields below
        // are.
        EXPECT_EQ(parser.header()->magic, big ? 0x4454694Au : 0x4A695444u);
        // The header's pid differs from the 7 on the records, so taking one for the other would
        // show.
        EXPECT_EQ(parser.header()->pid, 4242u);
        EXPECT_EQ(parser.header()->timestamp, 1000u);
        // 0x103F is the last byte of "hot": 0x1000 + 0x40 - 1. The lookup at 0x1040 further down
        // is one past it.
        const auto* hot = map.find(7, 100, 0x103F);
        ASSERT_NE(hot, nullptr) << big;
        EXPECT_EQ(hot->name, "hot");
        EXPECT_EQ(hot->code_index, 3u);
        EXPECT_EQ(hot->code.size(), 0x40u);
        EXPECT_EQ(hot->tid, 8u);
        EXPECT_EQ(hot->elf_mach, 183u);
        EXPECT_EQ(hot->byte_order, big ? 1 : 0);
        // The name and code are views into the file's bytes.
        EXPECT_GE(reinterpret_cast<const std::byte*>(hot->name.data()), w.data().data());
        EXPECT_LT(reinterpret_cast<const std::byte*>(hot->name.data()), w.data().data() + w.data().size());
        EXPECT_EQ(map.find(7, 100, 0x1040), nullptr);
        ASSERT_NE(map.find(7, 100, 0x2000), nullptr);
        EXPECT_EQ(map.find(7, 100, 0x2000)->name, "cold");
    }
}

TEST(jitdump_parser, header_only_file_gives_a_header_and_no_records)
{
    jitdump_writer_t w;
    jitted_code_map_t map;
    jitdump_parser_t parser(map);
    parser.parse(w.data());
    EXPECT_TRUE(parser.header().has_value());
    EXPECT_TRUE(map.empty());
}

// One bad record, appended by write between two good loads, and the exact text the parser must
// throw for it.
struct failure_case_t {
    const char* name;
    std::function<void(jitdump_writer_t&)> write;
    const char* message;
    bool at_end = false; // the failure is the end of the file, so nothing may follow it
};

TEST(jitdump_parser, malformed_files_fail_with_their_message_and_keep_earlier_records)
{
    // The sizes given to raw include the 16-byte record header, so 16 + 39 is one byte short of
    // the 40 fixed bytes of a load. Two cases aim at wrapping sums: a code size of 2^64 - 3 plus
    // the 40 fixed bytes and the 2 of "f" and its NUL comes to 39, and 2^60 debug entries of 16
    // fixed bytes come to 0. The record claiming 100 bytes must stay longer than what is left of
    // the file, so a longer "after" load could break that case.
    const failure_case_t cases[] = {
        {"record size below 16", [](auto& w) { w.raw(0, 15, 0); },
         "Error, invalid jitdump record header, corrupt jitdump file."},
        {"record size zero", [](auto& w) { w.raw(0, 0, 0); },
         "Error, invalid jitdump record header, corrupt jitdump file."},
        {"record longer than the file", [](auto& w) { w.raw(0, 100, 10); },
         "Error, invalid jitdump record, required data is not present."},
        {"unknown record id", [](auto& w) { w.raw(5, 16, 0); },
         "Error, invalid jitdump record, unrecognized record id."},
        {"load below its fixed part", [](auto& w) { w.raw(0, 16 + 39, 39); },
         "Jitdump load record length less than minimum"},
        {"load name without NUL", [](auto& w) { w.raw(0, 16 + 44, 40); w.bytes.resize(w.bytes.size() + 4, std::byte{'a'}); },
         "String not null terminated"},
        {"load with nothing after the fixed part", [](auto& w) { w.raw(0, 16 + 40, 40); },
         "String not null terminated"},
        {"load code one byte short", [](auto& w) { w.load(1, 5, 0x9000, 16, "f", 0, 15); },
         "Jitdump load record code size invalid"},
        {"load code size near 2^64",
         [](auto& w) { w.load(1, 5, 0x9000, std::numeric_limits<std::uint64_t>::max() - 2, "f", 0, 8); },
         "Jitdump load record code size invalid"},
        {"move of wrong length", [](auto& w) { w.raw(1, 16 + 47, 47); },
         "Jitdump move record length does not equal expected length"},
        {"move of unknown code", [](auto& w) { w.move(9, 77, 0xABCDEF, 0x1, 4); },
         "Received JIT_CODE_MOVE for non-existent code at address 0xabcdef for pid 9, timestamp 77"},
        {"debug info below minimum", [](auto& w) { w.raw(2, 16 + 31, 31); },
         "Jitdump debug info record length less than minimum"},
        {"debug entry count far beyond the record",
         [](auto& w) { w.debug_info(0x1000, {{0x1000, 1, 0, "a.js"}}, std::uint64_t{1} << 60); },
         "Jitdump debug info entry runs past its record"},
        {"debug file name without NUL",
         [](auto& w) {
             w.debug_info(0x1000, {{0x1000, 1, 0, "a.js"}});
             // The record ends with the NUL of "a.js". Overwriting it leaves the name open up to
             // the record's end, and the search must not run on into the next record.
             w.bytes.back() = std::byte{'x'};
         },
         "String not null terminated"},
        {"unwinding below minimum", [](auto& w) { w.raw(4, 16 + 23, 23); },
         "Jitdump unwinding record length less than minimum"},
        {"unwinding data larger than record", [](auto& w) { w.unwinding_info(9, 0, 8); },
         "Jitdump unwinding record invalid"},
        {"eh_frame_hdr larger than unwinding data", [](auto& w) { w.unwinding_info(4, 5, 8); },
         "Jitdump unwinding record invalid"},
        {"cut inside a record header", [](auto& w) { w.bytes.resize(w.bytes.size() + 9); },
         "Error, invalid jitdump record, required data is not present.", true},
    };
    for (const bool big : {false, true}) {
        for (const auto& c : cases) {
            jitdump_writer_t w(big);
            w.load(1, 5, 0x100, 8, "before");
            c.write(w);
            // The cut header has nine zero bytes. Seven more from a following load would complete
            // a 16-byte header with size 0, which fails with a different message.
            if (!c.at_end) {
                w.load(1, 5, 0x200, 8, "after");
            }
            jitted_code_map_t map;
            jitdump_parser_t parser(map);
            EXPECT_EQ(parse_error(parser, w.data()), c.message) << c.name << " big " << big;
            // The exception does not undo earlier work: what was stored before the bad record can
            // still be looked up.
            ASSERT_NE(map.find(1, 5, 0x100), nullptr) << c.name;
            // The parser stops at the first bad record and does not skip ahead to the next good
            // one.
            EXPECT_EQ(map.find(1, 5, 0x200), nullptr) << c.name;
        }
    }
}

// A default writer holds just the 40-byte file header, so dropping one byte gives the longest file
// that is still too short. Versions 0 and 3 lie on either side of the accepted 1 and 2.
TEST(jitdump_parser, bad_file_headers_are_rejected)
{
    const struct {
        const char* name;
        std::function<std::vector<std::byte>()> bytes;
        const char* message;
    } cases[] = {
        {"39 bytes", [] { auto b = jitdump_writer_t().bytes; b.pop_back(); return b; },
         "Error, invalid jitdump file."},
        {"bad magic", [] { auto b = jitdump_writer_t().bytes; b[0] = std::byte{0}; return b; },
         "Error, incorrect jitdump magic, not a jitdump file."},
        {"header size 48", [] { return jitdump_writer_t(false, 1, 48).bytes; }, "Error, not a jitdump file."},
        {"version 3", [] { return jitdump_writer_t(true, 3).bytes; }, "Error, not a jitdump file."},
        {"version 0", [] { return jitdump_writer_t(false, 0).bytes; }, "Error, not a jitdump file."},
    };
    for (const auto& c : cases) {
        jitted_code_map_t map;
        jitdump_parser_t parser(map);
        const auto bytes = c.bytes();
        EXPECT_EQ(parse_error(parser, bytes), c.message) << c.name;
        // A rejected header must not be left visible through header().
        EXPECT_FALSE(parser.header().has_value()) << c.name;
    }
}

TEST(jitdump_parser, a_file_cut_anywhere_fails_cleanly_and_keeps_the_whole_records_before_the_cut)
{
    jitdump_writer_t w;
    // Each writer call returns the offset where its record begins, and the file's end is added
    // last, so record i ends at starts[i + 1].
    std::vector<std::size_t> starts;
    starts.push_back(w.debug_info(0x3000, {{0x3000, 12, 1, "x.js"}, {0x3004, 13, 0, "y.js"}}));
    starts.push_back(w.load(1, 10, 0x1000, 32, "a"));
    starts.push_back(w.load(1, 11, 0x2000, 32, "b"));
    starts.push_back(w.move(1, 12, 0x1000, 0x5000, 32));
    starts.push_back(w.unwinding_info(8, 4, 8));
    starts.push_back(w.load(1, 13, 0x3000, 16, "c"));
    starts.push_back(w.bytes.size());
    // Starts at 40 because a shorter piece fails on the file header already, before any record is
    // read.
    for (std::size_t cut = 40; cut < w.bytes.size(); ++cut) {
        const auto bytes = w.data().first(cut);
        jitted_code_map_t map;
        jitdump_parser_t parser(map);
        const std::string error = parse_error(parser, bytes);
        // A cut exactly between two records looks like a complete, shorter file, so it has to
        // parse without an error.
        const bool at_boundary = std::find(starts.begin(), starts.end(), cut) != starts.end() || cut == 40;
        EXPECT_EQ(error.empty(), at_boundary) << cut << ": " << error;
        // Records complete before the cut: the loads and the move, not the debug or unwinding ones.
        std::size_t expected = 0;
        // Load "a" begins at starts[1] and is whole once the cut reaches starts[2].
        expected += cut >= starts[2] ? 1 : 0;
        expected += cut >= starts[3] ? 1 : 0;
        // The move adds a record of its own at timestamp 12 and address 0x5000, and the load it
        // came from stays.
        expected += cut >= starts[4] ? 1 : 0;
        expected += cut >= starts[6] ? 1 : 0;
        EXPECT_EQ(record_count(map), expected) << cut;
    }
}

// A valid load and then an invalid record follow the close: the first shows that nothing more is
// stored, the second that nothing more is even checked.
TEST(jitdump_parser, close_ends_the_file)
{
    jitdump_writer_t w;
    w.load(1, 5, 0x100, 8, "kept");
    w.close();
    w.load(1, 5, 0x200, 8, "after close");
    w.raw(99, 3, 0); // garbage that would fail if read
    jitted_code_map_t map;
    jitdump_parser_t parser(map);
    EXPECT_EQ(parse_error(parser, w.data()), "");
    EXPECT_NE(map.find(1, 5, 0x100), nullptr);
    EXPECT_EQ(map.find(1, 5, 0x200), nullptr);
}

TEST(jitdump_parser, same_address_twice_keeps_the_first_load_and_a_move_replaces)
{
    jitdump_writer_t w;
    w.load(1, 5, 0x100, 8, "first");
    w.load(1, 5, 0x100, 8, "second");
    w.load(1, 6, 0x800, 8, "resident");
    // Moves the code at 0x100, loaded at timestamp 5, onto 0x800, where "resident" already sits at
    // timestamp 6. The new record takes its size 4 and index 77 from the move and its name from
    // the old record.
    w.move(1, 6, 0x100, 0x800, 4, 77);
    jitted_code_map_t map;
    jitdump_parser_t parser(map);
    parser.parse(w.data());
    EXPECT_EQ(map.find(1, 5, 0x100)->name, "first");
    const auto* moved = map.find(1, 6, 0x803);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->name, "first");
    EXPECT_EQ(moved->code_index, 77u);
    EXPECT_EQ(moved->code_size, 4u);
    EXPECT_EQ(moved->timestamp, 6u);
    // The moved code covers 0x800 to 0x803. "resident" reached up to 0x807, so a miss here shows
    // that it was replaced and not merely hidden.
    EXPECT_EQ(map.find(1, 6, 0x804), nullptr);
    // The code a move left behind still answers at its old address.
    EXPECT_EQ(map.find(1, 6, 0x100)->name, "first");
}

TEST(jitdump_parser, debug_info_attaches_to_a_later_load_even_from_an_earlier_file)
{
    jitdump_writer_t first;
    first.debug_info(0x1000, {{0x1000, 3, 0, "a.js"}, {0x1008, 4, 2, "b.js"}});
    first.load(1, 5, 0x2000, 8, "loaded before its debug info");
    // This comes after the load at 0x2000, so it waits for another load at that address, which
    // never comes.
    first.debug_info(0x2000, {{0x2000, 9, 0, "late.js"}});
    jitdump_writer_t second(true);
    second.load(1, 6, 0x1000, 16, "with lines");

    jitted_code_map_t map;
    // One parser reads both files, because debug info still waiting for its load is held in the
    // parser and not in the map.
    jitdump_parser_t parser(map);
    parser.parse(first.data());
    // Both entries wait: 0x1000 has had no load yet, and the one for 0x2000 came too late.
    EXPECT_EQ(parser.pending_debug_info().size(), 2u);
    parser.parse(second.data());
    // The second file's header has replaced the first one's, and its byte order does not disturb
    // the debug info read earlier in the other order.
    EXPECT_EQ(parser.header()->byte_order, 1);

    const auto* lines = map.find(1, 6, 0x1000);
    ASSERT_NE(lines, nullptr);
    ASSERT_TRUE(lines->debug_info.has_value());
    EXPECT_EQ(lines->debug_info->code_addr, 0x1000u);
    ASSERT_EQ(lines->debug_info->entries.size(), 2u);
    EXPECT_EQ(lines->debug_info->entries[1].address, 0x1008u);
    EXPECT_EQ(lines->debug_info->entries[1].line, 4u);
    EXPECT_EQ(lines->debug_info->entries[1].discriminator, 2u);
    EXPECT_EQ(lines->debug_info->entries[1].file_name, "b.js");

    // Debug info is attached when a load is read, never to a record already in the map.
    EXPECT_FALSE(map.find(1, 5, 0x2000)->debug_info.has_value());
    // The load at 0x1000 used up its pending entry, so a further load there would not get the same
    // lines again.
    ASSERT_EQ(parser.pending_debug_info().size(), 1u);
    EXPECT_EQ(parser.pending_debug_info().count(0x2000), 1u);
}

}
}
