/*
 * Checks that metadata written for jitted functions loads again with the expected symbols,
 * regions, lines and sources, and that its stored hash tells whether it still fits the jitdump
 * files. The tests build functions with jitted_records_t, hand its records to
 * write_jitdump_metadata, then read the folder back, mostly through load(). regions_of and
 * opcode_lines flatten a loaded function into pairs that can be compared with literals. The
 * failure and staleness tests look at the folder itself or at is_jitdump_metadata_current instead.
 */
#include "analysis/report/write_jitdump_metadata.hpp"

#include "analysis/images/function_record_map.hpp"
#include "analysis/report/jitdump_metadata_hash.hpp"

#include "core/codec_error.hpp"

#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using images::instruction_family_t;

constexpr std::uint32_t a32_machine = 40;
constexpr std::uint32_t aarch64 = 183;
constexpr std::uint32_t x86_64 = 62;

struct line_t {
    std::uint64_t offset; // from the code address
    std::uint32_t line;
    const char* file;
};

/// Jitted functions as the collector hands them over, with the bytes they view.
class jitted_records_t {
public:
    // Leaving lines out and passing an empty vector are different cases: the first leaves
    // debug_info unset, the second sets it with no entries. The first test expects no line mapping
    // for the one and a mapping of {0, 0} for the other.
    void add(const char* name, std::uint32_t elf_mach, std::uint64_t code_addr, std::size_t size,
             std::optional<std::vector<line_t>> lines = std::nullopt)
    {
        // A deque does not move its elements when one is appended, so the bytes that earlier
        // records view stay where they are. The records may be used only while this object lives.
        const std::vector<std::byte>& code = code_.emplace_back(size, std::byte{0xd5});
        images::jitted_symbol_record_t record;
        record.symbol_uid = records.size() + 1;
        // Functions are laid end to end: each starts where the one before it stopped. Sizes 16, 10
        // and 8 give the starts 0, 16 and 26, and put the next function at 34.
        record.synthetic_address = next_synthetic_address_;
        record.code_addr = code_addr;
        record.elf_mach = elf_mach;
        record.name = name;
        record.code = code;
        if (lines.has_value()) {
            record.debug_info.emplace();
            record.debug_info->code_addr = code_addr;
            for (const line_t& l : *lines) {
                // Entries carry absolute addresses, so an offset of 4 in code at 0x7f0000 is
                // stored as 0x7f0004.
                record.debug_info->entries.push_back({code_addr + l.offset, l.line, 0, l.file});
            }
        }
        records.push_back(record);
        next_synthetic_address_ += size;
    }

    std::vector<images::jitted_symbol_record_t> records;

private:
    std::deque<std::vector<std::byte>> code_;
    std::uint64_t next_synthetic_address_ = 0;
};

images::image_metadata_header_t jitted_header(std::uint64_t hash)
{
    images::image_metadata_header_t header;
    header.image_hash = hash;
    return header;
}

// Loads under the jitdump uid with a cancel flag that is never set. Callers assert that the result
// is not null before they use it.
std::unique_ptr<images::function_record_map_t> load(const boost::filesystem::path& dir)
{
    const std::atomic<bool> cancel{false};
    return images::load_function_record_map(images::image_instance_uid_t::jitdump, {dir, "<jitted-code>", ""}, cancel);
}

/// The regions of a function as (family, size) pairs.
std::vector<std::pair<instruction_family_t, std::uint64_t>> regions_of(const images::function_record_map_t& map,
                                                                     const images::mapped_symbol_t& symbol)
{
    std::vector<std::pair<instruction_family_t, std::uint64_t>> result;
    for (std::uint64_t i = 0; i < symbol.region_count; ++i) {
        // The map keeps one table of regions for all functions, and a function owns region_count
        // entries of it from first_region on. at() throws on an index past the table, so a bad
        // index fails the test.
        const images::image_region_t& region = map.regions().at(symbol.first_region + i);
        result.emplace_back(region.family, region.size);
    }
    return result;
}

/// The (source uid, line) of each 4-byte opcode of the function's first region.
std::vector<std::pair<std::uint64_t, std::uint32_t>> opcode_lines(const images::function_record_map_t& map,
                                                                const images::mapped_symbol_t& symbol)
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> result;
    const images::image_region_t& region = map.regions().at(symbol.first_region);
    for (std::uint64_t pos = 0; pos < region.size; pos += 4) {
        const images::source_line_run_t* const run = region.find_source_line_run(pos);
        result.emplace_back(run != nullptr ? run->source_file_uid : 0, run != nullptr ? run->line_no : 0);
    }
    return result;
}

class write_jitdump_metadata_test : public ::testing::Test {
protected:
    // Must be declared before metadata_dir, whose initialiser calls scratch.path(); members are
    // initialised in order of declaration.
    test::scratch_directory_t scratch;
    const boost::filesystem::path metadata_dir = scratch.path() / "report-new" / "samples" / "jitdump";
};

TEST_F(write_jitdump_metadata_test, reads_back_as_the_jitted_code_image_with_the_report_uids)
{
    const boost::filesystem::path jitdumps = scratch.path() / "jitdumps";
    // The folder has to exist here, because canonical() and last_write_time() at the end of the
    // test throw on a missing path.
    boost::filesystem::create_directories(jitdumps);
    jitted_records_t jit;
    // Lines at offsets 0, 4 (twice: the first entry wins) and 12; offset 8 has none, and the
    // entry for offset 16 lies past the code.
    jit.add("js:hot", aarch64, 0x7f0000, 16,
            std::vector<line_t>{{0, 30, "app.js"}, {4, 31, "lib.js"}, {4, 99, "app.js"}, {12, 20, "app.js"}, {16, 5, "app.js"}});
    // Ten bytes of a machine that is expected to give one region of family none, so the size need
    // not be a multiple of 4.
    jit.add("js:x86", x86_64, 0x7f1000, 10, std::vector<line_t>{{0, 7, "lib.js"}});
    jit.add("js:a32", a32_machine, 0x7f2000, 8, std::vector<line_t>{});
    jit.add("js:nolines", aarch64, 0x7f3000, 4);
    write_jitdump_metadata(metadata_dir, jitdumps, jit.records, jitted_header(0x1234));

    const auto map = load(metadata_dir);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->header(), jitted_header(0x1234));
    ASSERT_EQ(map->symbols().size(), 4u);
    struct expected_t {
        std::uint64_t file_offset;
        std::uint64_t address;
        std::uint64_t size;
        const char* name;
        // No value means that the function came without debug info, while {0, 0} stands for debug
        // info without entries.
        std::optional<images::source_line_mapping_t> line;
        std::vector<std::pair<instruction_family_t, std::uint64_t>> regions;
    };
    const std::vector<expected_t> expected{
        // The first entry's file, with the smallest line of that file among all entries.
        {0, 0x7f0000, 16, "js:hot", images::source_line_mapping_t{1, 5}, {{instruction_family_t::a64, 16}}},
        {16, 0x7f1000, 10, "js:x86", images::source_line_mapping_t{2, 7}, {{instruction_family_t::none, 10}}},
        {26, 0x7f2000, 8, "js:a32", images::source_line_mapping_t{0, 0}, {{instruction_family_t::a32, 8}}},
        {34, 0x7f3000, 4, "js:nolines", std::nullopt, {{instruction_family_t::a64, 4}}},
    };
    // Symbols are expected in the order they were added, with uids counted from 1.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const images::mapped_symbol_t& s = map->symbols()[i];
        const expected_t& e = expected[i];
        EXPECT_EQ(s.uid, images::symbol_uid_t(i + 1)) << e.name;
        EXPECT_EQ(s.file_offset, e.file_offset) << e.name;
        EXPECT_EQ(s.address, e.address) << e.name;
        EXPECT_EQ(s.size, e.size) << e.name;
        EXPECT_EQ(s.names.name, e.name);
        EXPECT_EQ(s.names.unmangled_name, "") << e.name;
        EXPECT_EQ(s.stack_frame_size, 0u) << e.name;
        EXPECT_EQ(s.source_line_mapping, e.line) << e.name;
        EXPECT_EQ(regions_of(*map, s), e.regions) << e.name;
    }
    // The four opcodes at 0, 4, 8 and 12 read: app.js 30, lib.js 31 from the first of the two
    // entries at 4, nothing at 8, and app.js 20.
    EXPECT_EQ(opcode_lines(*map, map->symbols()[0]),
              (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{1, 30}, {2, 31}, {0, 0}, {1, 20}}));
    EXPECT_EQ(opcode_lines(*map, map->symbols()[2]), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 0}, {0, 0}}));
    // Each A64 opcode has undefined frame rules; a none region has no runs.
    const images::image_region_t& hot = map->regions().at(map->symbols()[0].first_region);
    // Position 8 is the opcode without a line, which shows that frame runs do not depend on line
    // entries. The assertion comes first because the next line dereferences the pointer.
    ASSERT_NE(hot.find_frame_run(8), nullptr);
    EXPECT_EQ(hot.find_frame_run(8)->link_register, images::frame_location_t{});
    EXPECT_TRUE(map->regions().at(map->symbols()[1].first_region).frame_runs.empty());

    // One source per file name, both functions' files included; the root is the jitdumps folder.
    const images::source_files_t expected_sources{
        {0, {boost::filesystem::canonical(jitdumps).string(),
             static_cast<std::int64_t>(boost::filesystem::last_write_time(jitdumps))}},
        {1, {"app.js", 0}},
        {2, {"lib.js", 0}},
    };
    EXPECT_EQ(map->source_files(), expected_sources);
    EXPECT_TRUE(map->inlined_subroutines().empty());
}

// Splits each size into whole 4-byte opcodes and a rest: 10 gives 8 and 2, 7 gives 4 and 3, and 3
// has no whole opcode, so only the region of family none remains.
TEST_F(write_jitdump_metadata_test, code_that_ends_inside_an_opcode_keeps_its_whole_opcodes_and_a_region_of_no_family)
{
    jitted_records_t jit;
    jit.add("a64_10", aarch64, 0x1000, 10, std::vector<line_t>{{4, 8, "a.js"}});
    jit.add("a32_7", a32_machine, 0x2000, 7);
    jit.add("a64_3", aarch64, 0x3000, 3);
    // A function of size 0 still takes a place in the symbol table, but has no regions.
    jit.add("empty", aarch64, 0x4000, 0);
    write_jitdump_metadata(metadata_dir, scratch.path() / "jitdumps", jit.records, jitted_header(1));

    const auto map = load(metadata_dir);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->symbols().size(), 4u);
    using regions_t = std::vector<std::pair<instruction_family_t, std::uint64_t>>;
    EXPECT_EQ(regions_of(*map, map->symbols()[0]), (regions_t{{instruction_family_t::a64, 8}, {instruction_family_t::none, 2}}));
    EXPECT_EQ(regions_of(*map, map->symbols()[1]), (regions_t{{instruction_family_t::a32, 4}, {instruction_family_t::none, 3}}));
    EXPECT_EQ(regions_of(*map, map->symbols()[2]), (regions_t{{instruction_family_t::none, 3}}));
    EXPECT_EQ(regions_of(*map, map->symbols()[3]), regions_t{});
    EXPECT_EQ(opcode_lines(*map, map->symbols()[0]), (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 0}, {1, 8}}));
    // A sampled offset in the tail still finds its function and region.
    EXPECT_EQ(map->find_symbol_by_file_offset(9).symbol, &map->symbols()[0]);
    // The first function covers file offsets 0 to 9, and its tail region starts at 8, so 9 is its
    // last byte.
    EXPECT_NE(map->find_region(map->symbols()[0], 9), nullptr);
}

TEST_F(write_jitdump_metadata_test, a_missing_jitdumps_folder_is_named_with_no_modification_time)
{
    const boost::filesystem::path jitdumps = scratch.path() / "jitdumps";
    jitted_records_t jit;
    jit.add("f", x86_64, 0x1000, 4, std::vector<line_t>{{0, 1, "f.js"}});
    // The folder was never created. The writer must neither fail on that nor create it, and it
    // stores the path as it was given, with 0 as the time.
    write_jitdump_metadata(metadata_dir, jitdumps, jit.records, jitted_header(1));
    EXPECT_FALSE(boost::filesystem::exists(jitdumps));
    const images::source_files_t expected{{0, {jitdumps.string(), 0}}, {1, {"f.js", 0}}};
    EXPECT_EQ(images::read_sources_xml(metadata_dir), expected);
    ASSERT_NE(load(metadata_dir), nullptr);
}

TEST_F(write_jitdump_metadata_test, a_folder_or_file_that_cannot_be_made_fails)
{
    // Puts a regular file where metadata_dir needs a folder, so its last component cannot be
    // created below it.
    scratch.write("report-new/samples", "a file in the way");
    EXPECT_ANY_THROW(write_jitdump_metadata(metadata_dir, scratch.path(), {}, jitted_header(1)));
    // The file in the way is left as it was.
    EXPECT_TRUE(boost::filesystem::is_regular_file(scratch.path() / "report-new/samples"));
    // 17 is the length of the text written above, so the file was neither truncated nor extended.
    EXPECT_EQ(boost::filesystem::file_size(scratch.path() / "report-new/samples"), 17U);

    // functions.bin cannot be opened: the failure is raised, not left in a stream nobody reads.
    const boost::filesystem::path other = scratch.path() / "other" / "jitdump";
    // A folder that has the name of the output file makes opening it for writing fail, whatever
    // the permissions of the user running the test.
    boost::filesystem::create_directories(other / "functions.bin");
    try {
        write_jitdump_metadata(other, scratch.path(), {}, jitted_header(1));
        // Reached only when the call returns normally; without this line a missing exception would
        // let the test pass.
        ADD_FAILURE() << "no error";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::could_not_write_metadata));
    }
    // A failed write must not leave a sources.xml behind.
    EXPECT_FALSE(boost::filesystem::exists(other / "sources.xml"));
}

TEST_F(write_jitdump_metadata_test, written_metadata_is_current_until_the_jitdump_files_change)
{
    const db_generation_result_t result(capture_directory_t(scratch.path()));
    const std::string first = scratch.write("jitdumps/jit-1.dump", "code").string();
    // Only names the second file; it is written further down, after the first check.
    const std::string second = (scratch.path() / "jitdumps" / "jit-2.dump").string();
    const boost::filesystem::path dir = get_report_dir_path(result, report_kind_t::backtrace) / "jitdump";
    jitted_records_t jit;
    jit.add("f", aarch64, 0x1000, 8);
    // The hash is taken anew on each call, so it covers the bytes the files hold at that moment,
    // not those at the start of the test.
    const auto write_for = [&](const std::set<std::string>& files) {
        write_jitdump_metadata(dir, scratch.path() / "jitdumps", jit.records, jitted_header(hash_image_files(files)));
    };

    write_for({first});
    EXPECT_TRUE(is_jitdump_metadata_current(result, {first}, report_kind_t::backtrace));
    // A further jitdump file, one whose bytes changed, and none at all make it stale.
    scratch.write("jitdumps/jit-2.dump", "more");
    EXPECT_FALSE(is_jitdump_metadata_current(result, {first, second}, report_kind_t::backtrace));
    EXPECT_FALSE(is_jitdump_metadata_current(result, {}, report_kind_t::backtrace));
    // The new text has the same four-byte length as the old, so a comparison of sizes alone would
    // miss the change.
    scratch.write("jitdumps/jit-1.dump", "c0de");
    EXPECT_FALSE(is_jitdump_metadata_current(result, {first}, report_kind_t::backtrace));

    // Rewritten for the files as they are now, it is current again.
    write_for({first, second});
    EXPECT_TRUE(is_jitdump_metadata_current(result, {first, second}, report_kind_t::backtrace));

    // Files that are all missing or empty: the hash of no bytes is stored, and matches.
    boost::filesystem::remove(second);
    scratch.write("jitdumps/jit-1.dump", "");
    write_for({first, second});
    // The hash of no bytes must differ from 0, so that a stored one cannot be mistaken for a hash
    // field of zero.
    EXPECT_NE(hash_image_files({first, second}), 0u);
    EXPECT_TRUE(is_jitdump_metadata_current(result, {first, second}, report_kind_t::backtrace));
    // An empty set of files is never current here, not even against metadata whose files held no
    // bytes.
    EXPECT_FALSE(is_jitdump_metadata_current(result, {}, report_kind_t::backtrace));
}

}
}
