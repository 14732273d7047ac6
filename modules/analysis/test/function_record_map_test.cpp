/*
 * Checks a map of an image's functions: lookups by address, file offset and uid, the merging of
 * opcode runs, and the ways of reading the records from disk. Small maps are built in memory
 * through function_record_map_contents_t; the others come from metadata folders that helpers write
 * into a scratch directory, which must outlive an opened map because that map goes back to the
 * file when first asked. For split, concurrent and broken readings the yardstick is one plain
 * reading in order: records_of turns both maps, or their errors, into text, and the texts must be
 * equal.
 */
#include "analysis/images/function_record_map.hpp"
#include "analysis/images/function_record_map_contents.hpp"
#include "core/assertion_failure.hpp"
#include "expect_assertion.hpp"
#include "image_metadata/image_metadata_writer.hpp"
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane::analysis::images {
namespace {

// Address and file offset are given apart, so that a lookup using the wrong one of the two shows
// up as a wrong result.
struct symbol_case_t {
    std::uint64_t address;
    std::uint64_t size;
    std::uint64_t file_offset;
};

/// A map of symbols with one none region each, fed in the given order.
std::unique_ptr<function_record_map_t> make_map(const std::vector<symbol_case_t>& symbol_cases)
{
    function_record_map_contents_t contents({});
    for (const symbol_case_t& c : symbol_cases) {
        image_symbol_t symbol;
        symbol.address = c.address;
        symbol.size = c.size;
        symbol.file_offset = c.file_offset;
        symbol.names.name = "f" + std::to_string(c.address);
        // Uids follow the order of adding and start at 1, so the third case gets uid 3 whatever
        // its address.
        contents.add_symbol(symbol, {});
        // A function of size 0 has no bytes to map and so gets no region.
        if (c.size != 0) {
            contents.add_region_mapping(c.size, instruction_family_t::none);
        }
    }
    return std::make_unique<function_record_map_t>(contents.finish());
}

// One lookup and its answer. The address is signed to leave room for -1, and offset is the
// distance from the symbol's start, or x itself when no symbol holds x.
struct lookup_case_t {
    std::uint64_t x;
    std::int64_t symbol_address; // -1: no symbol
    std::uint64_t offset;
};

// Runs the same kind of table through either lookup. The ASSERT leaves this helper at a missing
// symbol, before its address would be read through a null pointer; the calling test goes on after
// it.
void expect_lookups(const function_record_map_t& map, const std::vector<lookup_case_t>& cases, bool by_file_offset)
{
    for (const lookup_case_t& c : cases) {
        SCOPED_TRACE(c.x);
        const symbol_lookup_t found = by_file_offset ? map.find_symbol_by_file_offset(c.x) : map.find_symbol_by_address(c.x);
        if (c.symbol_address < 0) {
            EXPECT_EQ(found.symbol, nullptr);
        } else {
            ASSERT_NE(found.symbol, nullptr);
            EXPECT_EQ(found.symbol->address, static_cast<std::uint64_t>(c.symbol_address));
        }
        // Checked for hits and misses alike, because a miss has to hand x back unchanged.
        EXPECT_EQ(found.offset, c.offset);
    }
}

// Ranges are half open: 115 is the last byte of the function at 100, with offset 15, and 116
// already belongs to its neighbour with offset 0. The gap at 132 and the empty function at 200
// give misses, as does the largest 64-bit value.
TEST(function_record_map, finds_the_symbol_holding_an_address_or_file_offset)
{
    const auto map = make_map({{100, 16, 1000}, {116, 16, 1016}, {200, 0, 2000}, {300, 8, 3000}});
    expect_lookups(*map,
                   {{0, -1, 0}, {99, -1, 99}, {100, 100, 0}, {115, 100, 15}, {116, 116, 0}, {131, 116, 15},
                    {132, -1, 132}, {200, -1, 200}, {300, 300, 0}, {307, 300, 7}, {308, -1, 308},
                    {~std::uint64_t{0}, -1, ~std::uint64_t{0}}},
                   false);
    expect_lookups(*map, {{999, -1, 999}, {1015, 100, 15}, {1016, 116, 0}, {1032, -1, 1032}, {3007, 300, 7}}, true);
    // The extent is measured in file offsets: the last function starts at 3000 and has 8 bytes, so
    // it ends at 3008.
    EXPECT_EQ(map->code_extent(), 3008u);
    // Size 0: not found by address, but by uid.
    ASSERT_NE(map->find_symbol_by_uid(symbol_uid_t(3)), nullptr);
    EXPECT_EQ(map->find_symbol_by_uid(symbol_uid_t(3))->address, 200u);
}

// Tries counts on both sides of powers of two, such as 7, 8 and 9, where a search over sorted keys
// is most easily off by one. Functions are 5 bytes long and start 10 apart, so there is a gap
// after each.
TEST(function_record_map, every_symbol_of_larger_maps_is_found)
{
    for (std::uint64_t n : {1, 2, 3, 7, 8, 9, 31, 100}) {
        SCOPED_TRACE(n);
        std::vector<symbol_case_t> symbol_cases;
        for (std::uint64_t i = 0; i < n; ++i) {
            symbol_cases.push_back({10 * i + 10, 5, 10 * i});
        }
        const auto map = make_map(symbol_cases);
        for (std::uint64_t i = 0; i < n; ++i) {
            // For i = 2 the function covers 30 to 34: address 34 is its last byte and 35 the first
            // one past it.
            EXPECT_EQ(map->find_symbol_by_address(10 * i + 14).symbol, &map->symbols()[i]);
            EXPECT_EQ(map->find_symbol_by_address(10 * i + 15).symbol, nullptr);
            EXPECT_EQ(map->find_symbol_by_file_offset(10 * i + 2).offset, 2u);
        }
        EXPECT_EQ(map->address_index().count(), n);
        // Address 5 lies below the first function, which starts at 10.
        EXPECT_EQ(map->find_symbol_by_address(5).symbol, nullptr);
    }
}

// The unknown uids are a legal question and give null, while uid 1, which nothing in the map
// carries, is refused with an assertion. Callers therefore have to tell the two apart before they
// ask.
TEST(function_record_map, an_empty_map_finds_nothing)
{
    const auto map = make_empty_function_record_map(image_instance_uid_t::kernel, "vmlinux");
    EXPECT_EQ(map->image_name(), "vmlinux");
    EXPECT_EQ(map->uid(), image_instance_uid_t::kernel);
    EXPECT_TRUE(map->entry_name().empty());
    EXPECT_EQ(map->code_extent(), 0u);
    expect_lookups(*map, {{0, -1, 0}, {100, -1, 100}}, false);
    expect_lookups(*map, {{0, -1, 0}, {100, -1, 100}}, true);
    EXPECT_EQ(map->find_symbol_by_uid(symbol_uid_t::unknown_symbol), nullptr);
    EXPECT_THROW(map->find_symbol_by_uid(symbol_uid_t(1)), assertion_failure_t);
    EXPECT_EQ(map->find_inlined_subroutine(inlined_subroutine_uid_t::unknown_name), nullptr);
    EXPECT_THROW(map->find_inlined_subroutine(inlined_subroutine_uid_t(1)), assertion_failure_t);
}

// Fed as 200, 100, 100, the functions get uids 1, 2 and 3 and end up in the order 2, 3, 1. The uid
// therefore must not be used as an index into symbols(), and the two functions at 100 stay in the
// order they were fed.
TEST(function_record_map, symbols_out_of_order_are_sorted_keeping_their_uids)
{
    const auto map = make_map({{200, 8, 0}, {100, 8, 8}, {100, 4, 16}});
    ASSERT_EQ(map->symbols().size(), 3u);
    EXPECT_EQ(map->symbols()[0].uid, symbol_uid_t(2));
    EXPECT_EQ(map->symbols()[1].uid, symbol_uid_t(3));
    EXPECT_EQ(map->symbols()[2].uid, symbol_uid_t(1));
    EXPECT_EQ(map->symbols()[2].address, 200u);
    EXPECT_EQ(map->find_symbol_by_uid(symbol_uid_t(1))->address, 200u);
    EXPECT_EQ(map->find_symbol_by_address(204).symbol->uid, symbol_uid_t(1));
    // Regions travel with their symbols.
    EXPECT_EQ(map->find_region(*map->find_symbol_by_uid(symbol_uid_t(1)), 0), &map->regions()[0]);
    // The region list keeps the feeding order while the symbols are sorted: uid 3 stands second
    // among the symbols but owns the third region. Offset 3 is the last byte of that 4-byte
    // function.
    EXPECT_EQ(map->find_region(*map->find_symbol_by_uid(symbol_uid_t(3)), 3), &map->regions()[2]);
}

TEST(function_record_map, nested_symbols_are_found_only_where_they_hold_the_address)
{
    // [100, 200) holds [120, 130), so the end keys do not ascend: a symbol found must hold x.
    const auto map = make_map({{100, 100, 0}, {120, 10, 100}, {300, 10, 200}});
    // The loop does not demand a hit inside the outer function, say at 150, but a symbol that is
    // returned must really hold x. A miss must give x back as the offset.
    for (std::uint64_t x : {99, 100, 119, 120, 125, 129, 130, 150, 199, 200, 305, 310}) {
        SCOPED_TRACE(x);
        const symbol_lookup_t found = map->find_symbol_by_address(x);
        if (found.symbol != nullptr) {
            EXPECT_LE(found.symbol->address, x);
            EXPECT_LT(x, found.symbol->address + found.symbol->size);
            EXPECT_EQ(found.offset, x - found.symbol->address);
        } else {
            EXPECT_EQ(found.offset, x);
        }
    }
    // Both functions hold 125, so one of them has to be found; which one is left open.
    EXPECT_NE(map->find_symbol_by_address(125).symbol, nullptr);
    EXPECT_EQ(map->find_symbol_by_address(305).symbol->address, 300u);
}

// The default arguments keep frame and inline data equal between runs, so a test changes just the
// property whose merging it wants to see.
opcode_run_t detailed(symbol_pos_t size, std::uint32_t line, std::int64_t cfa_offset = 16, std::uint64_t inline_uid = 0)
{
    opcode_run_t run;
    run.plain = false;
    run.size = size;
    run.source_file_uid = 1;
    run.line_no = line;
    run.cfa = {cfa_offset, 31, frame_location_t::type_t::register_offset};
    run.inlined_subroutine_uid = inlined_subroutine_uid_t(inline_uid);
    return run;
}

TEST(function_record_map, runs_merge_where_equal_and_leave_holes_for_plain_runs)
{
    function_record_map_contents_t contents({});
    image_symbol_t symbol;
    // Equals the sum of the two regions below, 8 and 32 bytes.
    symbol.size = 40;
    contents.add_symbol(symbol, {});
    contents.add_region_mapping(8, instruction_family_t::data);
    contents.add_region_mapping(32, instruction_family_t::none);
    contents.add_opcode_run(0, detailed(4, 10), {});
    contents.add_opcode_run(4, detailed(4, 10), {});  // merges into every kind
    contents.add_opcode_run(8, detailed(4, 11), {});  // new line, same frame and inline
    // Left at its default kind, which is plain: it takes up its 4 bytes but leaves no frame, line
    // or inline run behind.
    opcode_run_t plain;
    plain.size = 4;
    contents.add_opcode_run(12, plain, {});           // a hole
    contents.add_opcode_run(16, detailed(8, 11, 32, 5), {});
    const function_record_map_t map(contents.finish());

    const mapped_symbol_t& s = map.symbols().at(0);
    // find_region takes an offset into the function, not into a region: 7 is the last byte of the
    // first region, 8 opens the second, and 40 is past the end.
    EXPECT_EQ(map.find_region(s, 7), &map.regions()[0]);
    const image_region_t* region = map.find_region(s, 8);
    ASSERT_EQ(region, &map.regions()[1]);
    EXPECT_EQ(region->start, 8u);
    EXPECT_EQ(map.find_region(s, 40), nullptr);

    ASSERT_EQ(region->frame_runs.size(), 2u);
    EXPECT_EQ(region->frame_runs[0].size, 12u);
    ASSERT_EQ(region->source_line_runs.size(), 3u);
    EXPECT_EQ(region->source_line_runs[0].size, 8u);
    EXPECT_EQ(region->source_line_runs[1].pos, 8u);
    ASSERT_EQ(region->inline_runs.size(), 2u);

    // The line is signed so that -1 can stand for a position without a run.
    struct run_case_t {
        symbol_pos_t pos;
        std::int64_t line; // -1: no run
    };
    for (const run_case_t& c : std::vector<run_case_t>{{0, 10}, {7, 10}, {8, 11}, {11, 11}, {12, -1}, {15, -1},
                                                       {16, 11}, {23, 11}, {24, -1}, {100, -1}}) {
        SCOPED_TRACE(c.pos);
        const source_line_run_t* line = region->find_source_line_run(c.pos);
        EXPECT_EQ(line == nullptr ? -1 : std::int64_t{line->line_no}, c.line);
        // The three kinds of run are merged separately but must share their holes, so frame and
        // inline runs are missing exactly where the line run is. Position 24 is past the last run,
        // 100 past the region itself.
        EXPECT_EQ(region->find_frame_run(c.pos) == nullptr, c.line < 0);
        EXPECT_EQ(region->find_inline_run(c.pos) == nullptr, c.line < 0);
    }
    EXPECT_EQ(region->find_inline_run(20)->inlined_subroutine_uid, inlined_subroutine_uid_t(5));
    EXPECT_EQ(region->find_frame_run(20)->cfa.offset, 32);
    // The runs were added after the second region was opened, so the first one stays empty.
    EXPECT_EQ(map.regions()[0].find_frame_run(0), nullptr);
}

TEST(function_record_map, runs_and_regions_out_of_bounds_are_refused)
{
    function_record_map_contents_t contents({});
    // Without a symbol there is nothing that the region could be a part of.
    EXPECT_THROW(contents.add_region_mapping(4, instruction_family_t::none), assertion_failure_t);
    image_symbol_t symbol;
    symbol.size = 8;
    symbol.names = {"_Z1fv", "f()"};
    contents.add_symbol(symbol, {});
    contents.add_region_mapping(4, instruction_family_t::none);
    contents.add_opcode_run(0, detailed(4, 1), {});
    // This run would begin inside the one before it and end at 6, past the 4 bytes of its region.
    EXPECT_THROW(contents.add_opcode_run(2, detailed(4, 2), {}), assertion_failure_t);
    try {
        contents.add_region_mapping(5, instruction_family_t::none);
        ADD_FAILURE() << "a region past its symbol was taken";
    } catch (const assertion_failure_t& e) {
        // Pins the whole message. It shows the start, the size and the symbol's size that failed
        // the check, 4 + 5 being more than 8, together with both names of the symbol.
        EXPECT_STREQ(e.what(), "add_region_mapping failed due to bounds issue: 4+5<8 for { name=_Z1fv, unmangled_name=f() }");
    }
    // Added to the start 4, this size wraps round to 3, which would pass a plain comparison with
    // 8. The bounds check has to hold against the overflow.
    EXPECT_THROW(contents.add_region_mapping(~std::uint64_t{0}, instruction_family_t::none), assertion_failure_t);
}

/// Writes a metadata folder of three functions, the second before the first in address.
boost::filesystem::path write_metadata(const test::scratch_directory_t& scratch)
{
    const boost::filesystem::path dir = scratch / "libx.so";
    boost::filesystem::create_directories(dir);
    const boost::filesystem::path image = scratch.write("images/libx.so", "image");
    // File uid 1 here and inline uid 7 below are the ones the runs refer to, so the lists and
    // functions.bin have to be changed together.
    write_sources_xml({{"/src/x.c", 1}}, dir, image, "");
    write_inlines_xml({{inlined_subroutine_uid_t(7), {"_Z4inlnv", "inln()"}}}, dir);

    image_metadata_header_t header;
    header.architecture = image_architecture_t::aarch64;
    header.target_triple = "aarch64-unknown-linux-gnu";
    header.image_size = 4096;
    std::ofstream stream((dir / "functions.bin").string(), std::ios::binary | std::ios::trunc);
    image_metadata_writer_t writer(std::move(stream), dir / "functions.bin", header, false);
    // stp x29, x30, [sp, #16]; add x29, sp, #16: the return address is saved, the frame set up at 4.
    const std::vector<std::byte> code{std::byte{0xfd}, std::byte{0x7b}, std::byte{0x01}, std::byte{0xa9},
                                      std::byte{0xfd}, std::byte{0x43}, std::byte{0x00}, std::byte{0x91}};
    // The writing order gives the function at 0x2000 uid 1, the one at 0x1000 uid 2 and the one at
    // 0x3000 uid 3, so tests can tell uid order from address order.
    for (std::uint64_t address : {0x2000, 0x1000, 0x3000}) {
        image_symbol_t symbol;
        symbol.address = address;
        // With file offset and address equal, both kinds of lookup must arrive at the same
        // function.
        symbol.file_offset = address;
        symbol.size = 8;
        symbol.names.name = "f" + std::to_string(address);
        writer.write_symbol(symbol, code);
        writer.write_region(instruction_family_t::a64, 8);
        opcode_properties_t run;
        run.has_details = true;
        run.size = 4;
        run.source_file_uid = 1;
        run.line_no = 42;
        run.inlined_subroutine_uid = inlined_subroutine_uid_t(7);
        // The two runs differ in nothing but their position, so a reader is expected to merge them
        // into one of 8 bytes.
        for (symbol_pos_t pos : {0, 4}) {
            run.pos = pos;
            writer.write_opcode_properties(run);
        }
    }
    // Finished before the folder is handed out, because the tests read the file straight away.
    writer.finish();
    return dir;
}

// Both ways must give the same answers and differ just in when the records are read. The opened
// map is asked for its header fields first, since the first lookup makes it read the records and
// would hide an earlier reading.
TEST(function_record_map, loads_a_metadata_folder_whole_or_on_first_use)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_metadata(scratch);
    const std::atomic<bool> cancel{false};
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened" : "loaded");
        const auto map = opened ? open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""})
                                : load_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""}, cancel);
        ASSERT_NE(map, nullptr);
        // The header and the folder are known at once; the records only once asked for.
        EXPECT_EQ(map->records_loaded(), !opened);
        EXPECT_EQ(map->uid(), image_instance_uid_t::first_free_uid);
        EXPECT_EQ(map->metadata_dir(), dir);
        EXPECT_EQ(map->image_name(), "libx.so");
        EXPECT_EQ(map->architecture(), image_architecture_t::aarch64);
        EXPECT_EQ(map->target_triple(), "aarch64-unknown-linux-gnu");
        EXPECT_EQ(map->image_size(), 4096u);
        // Asked a second time to show that none of the header questions above made the opened map
        // read its records.
        EXPECT_EQ(map->records_loaded(), !opened);

        const symbol_lookup_t found = map->find_symbol_by_file_offset(0x2004);
        EXPECT_TRUE(map->records_loaded());
        ASSERT_NE(found.symbol, nullptr);
        // Names carry the address in decimal, and 0x2000 is 8192.
        EXPECT_EQ(found.symbol->names.name, "f8192");
        ASSERT_EQ(map->symbols().size(), 3u);
        EXPECT_EQ(map->symbols()[0].address, 0x1000u);
        EXPECT_EQ(map->symbols()[0].uid, symbol_uid_t(2));
        EXPECT_EQ(map->find_symbol_by_uid(symbol_uid_t(2)), &map->symbols()[0]);
        EXPECT_EQ(map->code_extent(), 0x3008u);
        const image_region_t* region = map->find_region(*found.symbol, found.offset);
        ASSERT_NE(region, nullptr);
        const inline_run_t* inlined = region->find_inline_run(found.offset);
        ASSERT_NE(inlined, nullptr);
        EXPECT_EQ(map->find_inlined_subroutine(inlined->inlined_subroutine_uid)->unmangled_name, "inln()");
        EXPECT_EQ(region->find_source_line_run(found.offset)->line_no, 42u);
        EXPECT_EQ(region->source_line_runs.size(), 1u);
        EXPECT_EQ(map->source_files().at(1).path, "/src/x.c");
        // Three functions were written, with uids 1 to 3, so 4 is the first uid that does not
        // exist.
        test::expect_assertion([&] { map->find_symbol_by_uid(symbol_uid_t(4)); }, "it != symbols_by_uid.end()");
    }
}

// An opened map reads in two steps: symbols and regions on first use, and a function's runs when
// that function is asked about. The wholly loaded map gives the expected values.
TEST(function_record_map, an_opened_map_reads_a_functions_runs_when_first_asked_and_as_a_whole_load_does)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_metadata(scratch);
    const std::atomic<bool> cancel{false};
    const auto whole = load_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""}, cancel);
    const auto opened = open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""});
    ASSERT_EQ(opened->symbols().size(), whole->symbols().size());
    ASSERT_EQ(opened->regions().size(), whole->regions().size());
    // symbols() has been called by now and the regions are there, yet they must still be without
    // runs.
    for (const image_region_t& region : opened->regions()) {
        EXPECT_TRUE(region.frame_runs.empty() && region.source_line_runs.empty() && region.inline_runs.empty());
    }
    for (std::size_t i = 0; i < whole->symbols().size(); ++i) {
        SCOPED_TRACE(i);
        const mapped_symbol_t& a = whole->symbols()[i];
        const mapped_symbol_t& b = opened->symbols()[i];
        EXPECT_EQ(b.uid, a.uid);
        // This has to come before the counts below are compared: asking for the summary makes the
        // opened map read this function's runs, while regions() by itself does not.
        EXPECT_EQ(opened->header_footer(b), whole->header_footer(a));
        // A function's regions lie side by side in the shared list, starting at first_region.
        for (std::uint64_t r = 0; r < a.region_count; ++r) {
            const image_region_t& x = whole->regions()[a.first_region + r];
            const image_region_t& y = opened->regions()[b.first_region + r];
            EXPECT_EQ(y.frame_runs.size(), x.frame_runs.size());
            EXPECT_EQ(y.source_line_runs.size(), x.source_line_runs.size());
            EXPECT_EQ(y.inline_runs.size(), x.inline_runs.size());
        }
    }
    // Follows from the code bytes that write_metadata stores: the register save at 0 clears
    // frameless, and the add at 4 sets up the frame.
    const function_header_footer_t& summary = whole->header_footer(whole->symbols()[0]);
    EXPECT_FALSE(summary.frameless);
    EXPECT_EQ(summary.frame_setup_pos, symbol_pos_t{4});
}

// Eight threads make the first lookup at once, so the reading of the records and of the function's
// runs can both be raced. Equal pointers at the end show that they share one set of records.
TEST(function_record_map, an_opened_map_is_read_once_by_threads_asking_at_the_same_time)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_metadata(scratch);
    const auto map = open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""});
    std::vector<const mapped_symbol_t*> found(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // its own element and the vector keeps its size, so the writes need no lock.
        threads.emplace_back([&, i] {
            const symbol_lookup_t lookup = map->find_symbol_by_address(0x3004);
            found[i] = lookup.symbol;
            if (lookup.symbol != nullptr) {
                const image_region_t* region = map->find_region(*lookup.slot, lookup.offset);
                EXPECT_NE(region, nullptr);
                EXPECT_NE(region != nullptr ? region->find_source_line_run(lookup.offset) : nullptr, nullptr);
            }
        });
    }
    // The results may be read once the threads that write them have been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NE(found[0], nullptr);
    EXPECT_EQ(found[0]->names.name, "f12288");
    for (const mapped_symbol_t* symbol : found) {
        EXPECT_EQ(symbol, found[0]);
    }
}

/// The folder's map, read on first use or whole.
std::unique_ptr<function_record_map_t> open_or_load(const boost::filesystem::path& dir, bool opened)
{
    const std::atomic<bool> cancel{false};
    const image_metadata_location_t location{dir, "libx.so", ""};
    // Only the whole load takes a cancel flag; opening reads no more than the header.
    return opened ? open_function_record_map(image_instance_uid_t::first_free_uid, location)
                  : load_function_record_map(image_instance_uid_t::first_free_uid, location, cancel);
}

// The merged form is a second route to the answers that find_region and the run lookups give, so
// the two are compared at every byte of the three functions. It is handed out by reference and
// must be the same object for each caller.
TEST(function_record_map, merged_positions_answer_as_regions_and_runs_and_are_built_once_per_function)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_metadata(scratch);
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened" : "loaded");
        const std::unique_ptr<function_record_map_t> map = open_or_load(dir, opened);
        // Threads asking at once for a function's positions get one merged form.
        std::vector<const symbol_positions_t*> merged(8, nullptr);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < merged.size(); ++i) {
            threads.emplace_back([&, i] { merged[i] = &map->positions(*map->find_symbol_by_address(0x2004).slot); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const symbol_positions_t* positions : merged) {
            EXPECT_EQ(positions, merged[0]);
        }
        for (const std::uint64_t address : {0x1000, 0x2000, 0x3000}) {
            for (std::uint64_t offset = 0; offset < 8; ++offset) {
                SCOPED_TRACE(address + offset);
                const symbol_lookup_t by_address = map->find_symbol_by_address(address + offset);
                const symbol_lookup_t by_file_offset = map->find_symbol_by_file_offset(address + offset);
                ASSERT_NE(by_address.slot, nullptr);
                ASSERT_NE(by_file_offset.slot, nullptr);
                const symbol_positions_t& positions = map->positions(*by_address.slot);
                // Found by address or by file offset, the function has one merged form, which is
                // why the addresses of the two results are compared and not their contents.
                EXPECT_EQ(&map->positions(*by_file_offset.slot), &positions);
                EXPECT_EQ(positions.uid(), by_address.symbol->uid);
                const symbol_position_t at = positions.at(offset);
                const image_region_t* const region = map->find_region(*by_address.symbol, offset);
                ASSERT_NE(region, nullptr);
                EXPECT_TRUE(at.in_region);
                // positions.at takes an offset into the function, but find_frame_run takes one
                // into the region, hence the subtraction. Comparing pointers shows that the merged
                // form refers to the region's own run.
                EXPECT_EQ(at.frame_run, region->find_frame_run(offset - region->start));
                EXPECT_EQ(at.inlined_subroutine_uid, inlined_subroutine_uid_t(7));
            }
        }
    }
}

/// A metadata folder of n functions of many sizes, names, alias counts and code bytes, some out
/// of address order, a few empty, some with inlined runs: groups of many lengths, so that pieces
/// of the file begin anywhere in them.
boost::filesystem::path write_varied_metadata(const test::scratch_directory_t& scratch, std::uint64_t n)
{
    const boost::filesystem::path dir = scratch / "libvaried.so";
    boost::filesystem::create_directories(dir);
    const boost::filesystem::path image = scratch.write("images/libvaried.so", "image");
    write_sources_xml({{"/src/varied.c", 1}}, dir, image, "");
    write_inlines_xml({{inlined_subroutine_uid_t(7), {"_Z4inlnv", "inln()"}}}, dir);

    std::ofstream stream((dir / "functions.bin").string(), std::ios::binary | std::ios::trunc);
    image_metadata_writer_t writer(std::move(stream), dir / "functions.bin", {}, false);
    std::uint64_t address = 0x10000;
    for (std::uint64_t i = 0; i < n; ++i) {
        image_symbol_t symbol;
        // Sizes run from 1 to 150, and every eleventh function is empty: i = 1 gives 38 and i = 5
        // gives 0.
        symbol.size = i % 11 == 5 ? 0 : 1 + (i * 37) % 150;
        // Every thirteenth function lies below the one before it.
        symbol.address = i % 13 == 12 ? address - 0x8000 : address;
        symbol.file_offset = symbol.address;
        // Advances from the running address, not from the lowered one, so a function placed 0x8000
        // further down does not move those after it. The start of 0x10000 keeps the subtraction
        // above from going below zero.
        address += symbol.size + 16;
        // Up to 69 letters before the number vary the record length, and the number keeps the
        // names distinct.
        symbol.names.name = std::string(i % 70, 'n') + std::to_string(i);
        for (std::uint64_t a = 0; a < i % 4; ++a) {
            symbol.aliases.push_back({"alias" + std::to_string(a) + "_" + std::to_string(i), ""});
        }
        std::vector<std::byte> code(symbol.size);
        for (std::size_t b = 0; b < code.size(); ++b) {
            code[b] = static_cast<std::byte>(i * 7 + b * 13);
        }
        writer.write_symbol(symbol, code);
        // An empty function ends here, because it has neither a region nor runs.
        if (symbol.size == 0) {
            continue;
        }
        writer.write_region(instruction_family_t::none, symbol.size);
        // Every third function is cut in two, the second half being inlined; the others keep one
        // run. For i = 3 the size is 112 and the split 56. For i = 0 the size is 1 and the split
        // 0, so the first run has to be skipped and the inlined one covers the byte.
        const symbol_pos_t split = i % 3 == 0 ? symbol.size / 2 : symbol.size;
        opcode_properties_t run;
        run.has_details = true;
        run.source_file_uid = 1;
        run.line_no = static_cast<std::uint32_t>(10 + i);
        run.cfa = {16, 31, frame_location_t::type_t::register_offset};
        if (split > 0) {
            run.size = split;
            writer.write_opcode_properties(run);
        }
        if (split < symbol.size) {
            run.pos = split;
            run.size = symbol.size - split;
            run.inlined_subroutine_uid = inlined_subroutine_uid_t(7);
            writer.write_opcode_properties(run);
        }
    }
    writer.finish();
    return dir;
}

/// The ways of reading a map's records: whole on first use, or split into pieces, decoded before
/// piece 0, after it, side by side with it, or only some of them.
enum class pieces_order_t { none, ahead, after, side_by_side, odd_ones_ahead };

/// Opens the folder's map and reads its records in the given way; the pieces are as small as
/// the file allows for count of them.
std::unique_ptr<function_record_map_t> read_in_pieces(const boost::filesystem::path& dir,
                                                      std::size_t count,
                                                      pieces_order_t order)
{
    auto map = open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libvaried.so", ""});
    // The number of pieces is taken from the return value rather than from count. Piece 0 is the
    // part that the final call reads, so the loops below start at 1.
    const std::size_t pieces = order == pieces_order_t::none ? 1 : map->split_records_reading(count, 1);
    switch (order) {
        case pieces_order_t::none:
            break;
        case pieces_order_t::ahead:
        case pieces_order_t::odd_ones_ahead:
            for (std::size_t piece = 1; piece < pieces; ++piece) {
                // Leaving out the even pieces makes the reading cope with a mix of pieces that
                // were decoded ahead and pieces that were not.
                if (order == pieces_order_t::ahead || piece % 2 == 1) {
                    map->read_records_ahead(piece);
                }
            }
            break;
        case pieces_order_t::after:
            // Piece 0 comes first here, so the calls for the other pieces arrive after it and must
            // do no harm.
            map->read_records_ahead(0);
            for (std::size_t piece = 1; piece < pieces; ++piece) {
                map->read_records_ahead(piece);
            }
            break;
        case pieces_order_t::side_by_side: {
            std::vector<std::thread> threads;
            for (std::size_t piece = 1; piece < pieces; ++piece) {
                // The threads use the local map by reference, so they have to be joined before it
                // is returned.
                threads.emplace_back([&map, piece] { map->read_records_ahead(piece); });
            }
            map->read_records_ahead(0);
            for (std::thread& thread : threads) {
                thread.join();
            }
            break;
        }
    }
    // For the orders that already read piece 0 this is a second call, which must change nothing.
    // It also runs outside the try block of records_of, so a broken file has to report its error
    // at the first use of the map and not from here.
    map->read_records_ahead(0);
    return map;
}

/// The records of a map as text, symbol by symbol in address order with their regions and the
/// runs read for them, or the error reading them gave.
std::string records_of(const function_record_map_t& map)
{
    // Text already written stays in front of an error that comes later, so two readings are equal
    // only if they also fail at the same symbol.
    std::ostringstream text;
    try {
        for (const mapped_symbol_t& s : map.symbols()) {
            text << static_cast<std::uint64_t>(s.uid) << ' ' << s.address << ' ' << s.file_offset << ' ' << s.size
                 << ' ' << s.names.name << ' ' << s.aliases.size() << " regions " << s.first_region << '+'
                 << s.region_count;
            if (s.size != 0) {
                // find_region goes before the run counts because an opened map has no runs for a
                // function until it is asked about it. Functions of size 0 are left out, as they
                // have no region.
                if (const image_region_t* region = map.find_region(s, 0); region != nullptr) {
                    text << " runs " << region->inline_runs.size() << ' ' << region->source_line_runs.size();
                }
                else {
                    text << " no region";
                }
            }
            text << " frameless " << map.header_footer(s).frameless << '\n';
        }
        text << "extents " << map.code_extent() << ' ' << map.address_extent() << '\n';
    }
    catch (const assertion_failure_t& e) {
        // The two prefixes keep failed assertions apart from other exceptions, and the callers
        // search the text for them.
        text << "assertion: " << e.what();
    }
    catch (const std::exception& e) {
        text << "other: " << e.what();
    }
    return text.str();
}

// One plain reading gives the expected text, and every mix of four piece counts and four orders
// has to reproduce it, uids and sorting included.
TEST(function_record_map, records_read_in_pieces_are_those_of_one_reading_in_order)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_varied_metadata(scratch, 600);
    const std::string expected = records_of(*read_in_pieces(dir, 1, pieces_order_t::none));
    // The number of the last function must appear, so that the comparisons cannot pass with two
    // equal but early failures.
    ASSERT_NE(expected.find("599"), std::string::npos);
    for (const std::size_t count : {2, 3, 7, 16}) {
        for (const pieces_order_t order : {pieces_order_t::ahead, pieces_order_t::after, pieces_order_t::side_by_side,
                                           pieces_order_t::odd_ones_ahead}) {
            SCOPED_TRACE(testing::Message() << count << " pieces, order " << static_cast<int>(order));
            EXPECT_EQ(records_of(*read_in_pieces(dir, count, order)), expected);
        }
    }
}

TEST(function_record_map, the_groups_of_a_piece_decoded_ahead_are_taken_from_it_and_not_read_again)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_varied_metadata(scratch, 600);
    // Leaves out the runs on purpose: an opened map fetches them from the file when asked, and by
    // the time of the last check that file is broken.
    const auto symbols_of = [](const function_record_map_t& map) {
        std::ostringstream text;
        for (const mapped_symbol_t& s : map.symbols()) {
            text << static_cast<std::uint64_t>(s.uid) << ' ' << s.address << ' ' << s.names.name << '\n';
        }
        return text.str();
    };
    const std::string expected = symbols_of(*read_in_pieces(dir, 1, pieces_order_t::none));
    // Opened here and not through read_in_pieces, which would read piece 0 as well. Pieces 1 to 3
    // are decoded now, while piece 0 waits until the file has been damaged.
    const auto map = open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libvaried.so", ""});
    ASSERT_EQ(map->split_records_reading(4, 1), 4u);
    for (std::size_t piece = 1; piece < 4; ++piece) {
        map->read_records_ahead(piece);
    }
    // The last piece's part broken on disk after it was decoded: the field after the name of
    // function 550 made an integer that never ends, so that a reading now fails there.
    std::string bytes;
    {
        std::ifstream in((dir / "functions.bin").string(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Repeats the naming rule of write_varied_metadata: 550 leaves 60 when divided by 70, so the
    // name is 60 letters followed by 550.
    const std::string name = std::string(550 % 70, 'n') + "550";
    const std::size_t at = bytes.find(name) + name.size();
    // Makes sure that the damage lands near the end, within the last of the four pieces. It also
    // catches a name that was not found: npos plus the 63 characters of the name wraps round to
    // 62, which is far too small.
    ASSERT_GT(at, bytes.size() * 4 / 5);
    {
        // Opened for reading and writing without truncation, so that 12 bytes are overwritten and
        // the rest of the file stays as it was.
        std::fstream file((dir / "functions.bin").string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        const std::string broken(12, '\xff');
        file.write(broken.data(), static_cast<std::streamsize>(broken.size()));
    }
    // The counter-check: a map opened now meets the damage and fails, so the success below must
    // come from the pieces decoded earlier.
    EXPECT_THROW(read_in_pieces(dir, 1, pieces_order_t::none)->symbols(), assertion_failure_t);
    EXPECT_EQ(symbols_of(*map), expected);
}

// Splitting must not change what a damaged file gives, neither the records nor the error text. The
// damage moves through the file in steps of 211 bytes, so it hits different fields and different
// pieces.
TEST(function_record_map, a_broken_file_read_in_pieces_fails_as_one_reading_in_order)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_varied_metadata(scratch, 200);
    const boost::filesystem::path file = dir / "functions.bin";
    std::string bytes;
    {
        std::ifstream in(file.string(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto write = [&](const std::string& content) {
        std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << content;
    };
    // Each position in turn, past the header, overwritten with bytes that break a field in
    // different ways (a continued integer, a bad tag, a huge size), or the file cut there.
    std::size_t cases = 0;
    std::size_t failures = 0;
    for (std::size_t at = 40; at < bytes.size(); at += 211) {
        for (const int change : {0x80, 0x05, 0x7f, -1}) {
            SCOPED_TRACE(testing::Message() << "at " << at << " change " << change);
            std::string broken = bytes;
            // The value -1 stands for cutting the file at this position instead of changing a
            // byte.
            if (change < 0) {
                broken.resize(at);
            }
            else {
                broken[at] = static_cast<char>(change);
            }
            // Written from the intact bytes each time, so the damage of one case does not carry
            // over into the next.
            write(broken);
            ++cases;
            const std::string expected = records_of(*read_in_pieces(dir, 1, pieces_order_t::none));
            // Counts only texts that begin with the prefix, which means that the reading failed
            // before the first symbol was written out.
            failures += expected.rfind("assertion: ", 0) == 0 ? 1 : 0;
            for (const pieces_order_t order : {pieces_order_t::ahead, pieces_order_t::side_by_side}) {
                EXPECT_EQ(records_of(*read_in_pieces(dir, 5, order)), expected);
            }
        }
    }
    // Many changes break the file (the others fall on code bytes or names) and must fail alike;
    // the others must read the same.
    EXPECT_GT(failures, cases / 4);
}

/// The ways of reading a map's lists apart from its records: not apart, read before the
/// records, beside them, or asked for once the records have them already.
enum class lists_order_t { none, ahead, side_by_side, after };

/// A map's records with its lists as text, or the error reading them gave.
std::string records_and_lists_of(const boost::filesystem::path& dir, lists_order_t order)
{
    auto map = open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libvaried.so", ""});
    if (order != lists_order_t::none) {
        // Has to be asked before the records are read, since there is nothing left to set apart
        // afterwards.
        EXPECT_TRUE(map->split_lists_reading());
    }
    // Stays without a thread in the other orders, which is why it is tested with joinable before
    // the join.
    std::thread beside;
    switch (order) {
        case lists_order_t::none:
            break;
        case lists_order_t::ahead:
            map->read_lists_ahead();
            break;
        case lists_order_t::side_by_side:
            beside = std::thread([&map] { map->read_lists_ahead(); });
            break;
        case lists_order_t::after:
            // The records are read first and bring the lists with them, so the call after this one
            // comes too late and must be harmless.
            map->read_records_ahead();
            map->read_lists_ahead();
            break;
    }
    map->read_records_ahead();
    if (beside.joinable()) {
        // The thread uses the map by reference and has to end before the map is examined and later
        // destroyed.
        beside.join();
    }
    std::string text = records_of(*map);
    // After a failed reading the lists are not asked for: the questions below stand outside the
    // try block of records_of and could throw through it.
    if (map->records_loaded()) {
        // Once the records are there, nothing is left to set apart.
        EXPECT_FALSE(map->split_lists_reading());
        // Only uid 1 was written to sources.xml; its neighbours 0 and 2 are asked for as well, so
        // that an entry under a wrong uid changes the text.
        for (std::uint64_t uid = 0; uid < 3; ++uid) {
            const auto source = map->source_files().find(uid);
            text += source == map->source_files().end() ? std::string(" -") : " " + source->second.path;
        }
        const symbol_names_t* inlined = map->find_inlined_subroutine(inlined_subroutine_uid_t(7));
        text += inlined == nullptr ? std::string(" -") : " " + inlined->name;
    }
    return text;
}

// Reading the lists beside the records could change which error is seen first when more than one
// file is broken. The plain order supplies the expected text for each case, and the three other
// orders must match it.
TEST(function_record_map, lists_read_apart_give_the_records_and_errors_of_reading_them_first)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_varied_metadata(scratch, 300);
    const auto read_file = [&](const char* name) {
        std::ifstream in((dir / name).string(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string whole[] = {read_file("functions.bin"), read_file("inlines.xml"), read_file("sources.xml")};
    struct case_t {
        const char* name;
        bool cut_records;
        bool broken_inlines;
        bool broken_sources;
    };
    const case_t cases[] = {
        {"intact", false, false, false},
        {"inlines.xml broken", false, true, false},
        {"sources.xml broken", false, false, true},
        {"both lists broken", false, true, true},
        {"functions.bin cut", true, false, false},
        {"functions.bin cut and sources.xml broken", true, false, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // All three files are written afresh for each case, so no damage is left over from the one
        // before.
        std::ofstream((dir / "functions.bin").string(), std::ios::binary | std::ios::trunc)
            << (c.cut_records ? whole[0].substr(0, whole[0].size() - 3) : whole[0]);
        std::ofstream((dir / "inlines.xml").string(), std::ios::binary | std::ios::trunc)
            << (c.broken_inlines ? std::string("<inlines") : whole[1]);
        std::ofstream((dir / "sources.xml").string(), std::ios::binary | std::ios::trunc)
            << (c.broken_sources ? std::string("<sources") : whole[2]);
        const std::string expected = records_and_lists_of(dir, lists_order_t::none);
        // A broken list must show up as an exception other than an assertion, and a cut
        // functions.bin alone must not. In the last case both are broken, and the error of the
        // list has to win.
        EXPECT_EQ(expected.find("other: ") != std::string::npos, c.broken_inlines || c.broken_sources) << expected;
        for (const lists_order_t order : {lists_order_t::ahead, lists_order_t::side_by_side, lists_order_t::after}) {
            SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(order));
            EXPECT_EQ(records_and_lists_of(dir, order), expected);
        }
    }
}

// Opening reads no more than the header, so damage behind it stays unnoticed until the first
// question. A whole load of the same file fails at once.
TEST(function_record_map, records_broken_past_the_header_fail_every_use_of_an_opened_map)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_metadata(scratch);
    const boost::filesystem::path file = dir / "functions.bin";
    // Cut inside the last symbol's runs: the header still reads.
    boost::filesystem::resize_file(file, boost::filesystem::file_size(file) - 3);
    const std::atomic<bool> cancel{false};
    EXPECT_THROW(load_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""}, cancel),
                 assertion_failure_t);

    const auto map = open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""});
    EXPECT_EQ(map->image_size(), 4096u);
    // Asked twice because a failed reading must not count as done: the second use has to throw
    // again rather than answer from half-read records.
    for (int use = 0; use < 2; ++use) {
        EXPECT_THROW(map->find_symbol_by_file_offset(0x1000), assertion_failure_t);
        EXPECT_FALSE(map->records_loaded());
    }
    EXPECT_THROW(map->symbols(), assertion_failure_t);

    // A header that does not read fails at once, as a whole load does.
    boost::filesystem::resize_file(file, 2);
    // Two bytes are too few for a header, so here opening itself must throw.
    EXPECT_THROW(open_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""}), assertion_failure_t);
}

// The flag is set before the load starts. Cancelling is not an error, so the caller gets a null
// map and has to check for it.
TEST(function_record_map, a_cancelled_load_gives_nothing)
{
    test::scratch_directory_t scratch;
    const boost::filesystem::path dir = write_metadata(scratch);
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(load_function_record_map(image_instance_uid_t::first_free_uid, {dir, "libx.so", ""}, cancel), nullptr);
}

// The scratch directory exists but is empty. A file that cannot be opened gives a stream failure,
// unlike damaged contents, which give an assertion, and opening must report it as early as loading
// does.
TEST(function_record_map, a_folder_without_functions_bin_is_an_error)
{
    test::scratch_directory_t scratch;
    const std::atomic<bool> cancel{false};
    EXPECT_THROW(load_function_record_map(image_instance_uid_t::first_free_uid, {scratch.path(), "x", ""}, cancel),
                 std::ios_base::failure);
    EXPECT_THROW(open_function_record_map(image_instance_uid_t::first_free_uid, {scratch.path(), "x", ""}),
                 std::ios_base::failure);
}

}
}
