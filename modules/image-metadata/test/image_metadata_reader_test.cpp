/*
 * Checks reading of the binary metadata format in two ways: files produced by
 * image_metadata_writer_t in a scratch directory must read back as written, and hand-made or
 * damaged bytes must fail in the expected manner. Files pass from sample_file or many_runs_file as
 * plain bytes, often through exact_bytes_t, into a reader that fills a recording_contents_t one
 * symbol group per call. The later tests compare the static functions may_start_group and
 * decodable_group_size, which look at bytes without a reader, with what a sequential reading does.
 * Expected counts and sizes depend on the exact contents of the sample files, so a change there
 * has to be carried into the tests.
 */
#include "image_metadata/image_metadata_reader.hpp"
#include "image_metadata/image_metadata_writer.hpp"

#include "metadata_bytes.hpp"
#include "recording_contents.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/packed_int.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::analysis::images {
namespace {

using test::bytes_of;
using test::recording_contents_t;

// The header both sample files are written with, and the expected value when it is read back. Both
// hashes have bit 63 set, so as signed 64-bit integers they would be negative; the comparison
// shows that they survive the round trip.
image_metadata_header_t sample_header()
{
    image_metadata_header_t header;
    header.architecture = image_architecture_t::aarch64;
    header.image_hash = 0xF00DFACE12345678;
    header.debug_hash = 0x8000000000000001;
    header.target_triple = "aarch64-unknown-linux-gnu";
    header.target_features = "+neon";
    header.member_offset = 4096;
    header.image_size = 70000;
    header.kernel = true;
    header.read_debug_info = true;
    return header;
}

/// A file with a kernel-address function (an A64 region of two detailed runs), a function of size
/// 0, and one with a data region between none regions.
std::vector<std::byte> sample_file(const corvane::test::scratch_directory_t& scratch)
{
    const auto path = scratch / "functions.bin";
    const std::vector<std::byte> a64_code = bytes_of({0xFD, 0x7B, 0xBF, 0xA9, 0xC0, 0x03, 0x5F, 0xD6});
    const std::vector<std::byte> mixed_code(20, std::byte{0x42});
    {
        // The inner block ends the writer's life before the file is read back below, so nothing is
        // still held by the writer or its stream at that point.
        image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary), path, sample_header(), false);
        image_symbol_t kernel_function;
        kernel_function.file_offset = 0x10000;
        kernel_function.address = 0xFFFF800010001000;
        kernel_function.size = 8;
        kernel_function.stack_frame_size = 16;
        kernel_function.names = {"_ZN1a1bEv", "a::b()"};
        kernel_function.aliases = {{"alias_one", ""}, {"alias_two", "two"}};
        // The line number is the largest 32-bit value, which must come back without being cut or
        // sign-extended.
        kernel_function.source_line_mapping = source_line_mapping_t{3, 0xFFFFFFFF};
        // The calls follow the order of the format: a symbol with its code, then a region, then
        // the runs of that region. The next write_region or write_symbol begins the next part, and
        // finish() comes last.
        writer.write_symbol(kernel_function, a64_code);
        writer.write_region(instruction_family_t::a64, 8);
        opcode_properties_t run;
        run.pos = 0;
        run.size = 4;
        run.source_file_uid = 3;
        run.line_no = 10;
        run.cfa = {0, 31, frame_location_t::type_t::register_offset};
        run.frame_pointer = {0, 0, frame_location_t::type_t::same_value};
        run.link_register = {0, 0, frame_location_t::type_t::same_value};
        run.has_details = true;
        writer.write_opcode_properties(run);
        // The same object is reused, so whatever is not assigned again carries over: the second
        // run keeps size 4, source file 3 and, in cfa, register 31 with type register_offset,
        // while the offset moves from 0 to 16.
        run.pos = 4;
        run.line_no = 11;
        run.inlined_subroutine_uid = inlined_subroutine_uid_t{9};
        run.cfa.offset = 16;
        run.frame_pointer = {-16, 0, frame_location_t::type_t::frame_record};
        run.link_register = {-8, 0, frame_location_t::type_t::cfa_offset};
        writer.write_opcode_properties(run);

        // A size of 0 takes no code and no region, so this group ends with the symbol's own fields
        // and the next group follows at once.
        image_symbol_t empty;
        empty.address = 0xFFFF800010001008;
        empty.names.name = "empty";
        writer.write_symbol(empty, {});

        image_symbol_t mixed;
        mixed.file_offset = 0x10010;
        mixed.address = 0xFFFF800010001010;
        mixed.size = 20;
        mixed.names.name = "mixed";
        writer.write_symbol(mixed, mixed_code);
        // The three regions fill the symbol: 4 + 12 + 4 = 20. No runs are written for them, yet
        // the reading gives one plain run per region, which makes five runs in the whole file
        // together with the two detailed ones above.
        writer.write_region(instruction_family_t::none, 4);
        writer.write_region(instruction_family_t::data, 12);
        writer.write_region(instruction_family_t::none, 4);
        writer.finish();
    }
    return bytes_of(corvane::test::contents_of(path));
}

/// Two functions of 48 runs each, most detailed, with fields of every length from one to ten
/// bytes and frame locations of every type, then a small one.
std::vector<std::byte> many_runs_file(const corvane::test::scratch_directory_t& scratch)
{
    const auto path = scratch / "many-runs.bin";
    constexpr std::uint64_t runs = 48;
    {
        image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary), path, sample_header(), false);
        for (std::uint64_t f = 0; f < 3; ++f) {
            // The first two functions get 48 runs and the last gets 1. With 4 bytes per run, the
            // long ones are 192 bytes, well inside the 0x1000 between two start addresses.
            const std::uint64_t count = f < 2 ? runs : 1;
            image_symbol_t symbol;
            symbol.address = 0x4000 + 0x1000 * f;
            symbol.file_offset = symbol.address;
            symbol.size = 4 * count;
            symbol.names.name = "f" + std::to_string(f);
            writer.write_symbol(symbol, std::vector<std::byte>(symbol.size, std::byte{0x1F}));
            writer.write_region(instruction_family_t::a64, symbol.size);
            for (std::uint64_t i = 0; i < count; ++i) {
                opcode_properties_t run;
                run.pos = 4 * i;
                run.size = 4;
                // Runs 3, 10, 17, 24, 31, 38 and 45 of a long function are plain, so detailed and
                // plain runs alternate within one region.
                run.has_details = i % 7 != 3;
                // 7 * k bits need k + 1 bytes; 63 bits take ten.
                run.source_file_uid = (std::uint64_t{1} << (7 * (i % 10))) - 1 + i;
                // Grows with each run and differs between functions by f; the largest is 47 * 7919
                // + 1 = 372194, far below the 32-bit limit.
                run.line_no = static_cast<std::uint32_t>(i * 7919 + f);
                // Every fourth run has uid 0; the others have a single bit set, at position i, up
                // to bit 47. The uids thus vary in encoded length independently of the source file
                // uids.
                run.inlined_subroutine_uid = inlined_subroutine_uid_t(i % 4 == 0 ? 0 : (std::uint64_t{1} << (i % 64)));
                // Builds a frame location from one number. k % 5 walks through the five types,
                // even k gives a negative offset and odd k a positive one, and the shift by k % 64
                // varies the magnitude. The unsigned product wraps by definition. Register and
                // offset are set even for types that store neither, which does no harm because
                // this file's readings are compared with each other and not with the values
                // written here.
                const auto location = [&](std::uint64_t k) {
                    frame_location_t l;
                    l.type = static_cast<frame_location_t::type_t>(k % 5);
                    l.offset = (k % 2 == 0 ? -1 : 1) * static_cast<std::int64_t>((k * 0x9E3779B97F4A7C15ull) >> (k % 64));
                    l.reg = static_cast<std::uint32_t>(k * 13);
                    return l;
                };
                // Three different arguments give the three locations of one run different types in
                // most runs; i and i + 1 always differ in type.
                run.cfa = location(i);
                run.frame_pointer = location(i + 1);
                run.link_register = location(3 * i + 2);
                writer.write_opcode_properties(run);
            }
        }
        writer.finish();
    }
    return bytes_of(corvane::test::contents_of(path));
}

/// The bytes in a heap block of exactly their size, so that a read past the end is caught by
/// the address sanitizer.
struct exact_bytes_t {
    // The size is copied from the span, not rounded up, so the block has no slack behind the last
    // byte. An empty span works as well: the cut at 0 bytes makes a block of size 0.
    explicit exact_bytes_t(std::span<const std::byte> bytes) : size(bytes.size()), data(new std::byte[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    // The view is valid as long as this object lives, so tests keep the object in a named variable
    // for the whole reading.
    std::span<const std::byte> span() const { return {data.get(), size}; }
    std::size_t size;
    std::unique_ptr<std::byte[]> data;
};

// Reads a whole file into one recording_contents_t. Exceptions from the constructor or from a
// group are passed on, and the tests of malformed input depend on that.
recording_contents_t read_all(std::span<const std::byte> bytes, image_metadata_header_t* header = nullptr)
{
    image_metadata_reader_t reader(bytes);
    if (header != nullptr) {
        *header = reader.header();
    }
    recording_contents_t contents;
    // Each call that returns true has read one symbol group and added it to contents; false means
    // that the bytes ended at a group boundary.
    while (reader.read_image_metadata(contents)) {
    }
    return contents;
}

// Compares the reading of sample_file with the values written there. Symbols, regions and runs are
// in separate flat lists, so the indexes below run across functions: region 0 belongs to the first
// function, regions 1 to 3 to the third.
TEST(image_metadata_reader, reads_back_what_the_writer_wrote)
{
    const corvane::test::scratch_directory_t scratch;
    const exact_bytes_t file(sample_file(scratch));
    image_metadata_header_t header;
    const auto contents = read_all(file.span(), &header);

    EXPECT_EQ(header, sample_header());
    ASSERT_EQ(contents.symbols.size(), 3u);
    EXPECT_EQ(contents.symbols[0].address, 0xFFFF800010001000u);
    EXPECT_EQ(contents.symbols[0].names.unmangled_name, "a::b()");
    ASSERT_EQ(contents.symbols[0].aliases.size(), 2u);
    EXPECT_EQ(contents.symbols[0].aliases[1], (symbol_names_t{"alias_two", "two"}));
    ASSERT_TRUE(contents.symbols[0].source_line_mapping.has_value());
    EXPECT_EQ(contents.symbols[0].source_line_mapping->line_no, 0xFFFFFFFFu);
    EXPECT_EQ(contents.codes[0], bytes_of({0xFD, 0x7B, 0xBF, 0xA9, 0xC0, 0x03, 0x5F, 0xD6}));
    EXPECT_EQ(contents.symbols[1].size, 0u);
    // The empty function still has its own entry in codes, which keeps codes and symbols aligned
    // by index.
    EXPECT_TRUE(contents.codes[1].empty());
    EXPECT_FALSE(contents.symbols[2].source_line_mapping.has_value());

    // One region from the first function, none from the empty one and three from the mixed one.
    ASSERT_EQ(contents.regions.size(), 4u);
    EXPECT_EQ(contents.regions[0].family, instruction_family_t::a64);
    EXPECT_EQ(contents.regions[2].family, instruction_family_t::data);
    EXPECT_EQ(contents.regions[2].size, 12u);

    ASSERT_EQ(contents.runs.size(), 5u);
    EXPECT_EQ(contents.runs[0].pos, 0u);
    EXPECT_EQ(contents.runs[1].pos, 4u);
    EXPECT_FALSE(contents.runs[1].run.plain);
    EXPECT_EQ(contents.runs[1].run.line_no, 11u);
    EXPECT_EQ(contents.runs[1].run.inlined_subroutine_uid, inlined_subroutine_uid_t{9});
    // The members are in the order offset, register, type; register 31 is the one set for the
    // first run in sample_file.
    EXPECT_EQ(contents.runs[1].run.cfa, (frame_location_t{16, 31, frame_location_t::type_t::register_offset}));
    EXPECT_EQ(contents.runs[1].run.frame_pointer, (frame_location_t{-16, 0, frame_location_t::type_t::frame_record}));
    EXPECT_EQ(contents.runs[1].run.link_register, (frame_location_t{-8, 0, frame_location_t::type_t::cfa_offset}));
    // The second half of the eight code bytes: the run starts at 4 and has size 4.
    EXPECT_EQ(contents.runs[1].bytes, bytes_of({0xC0, 0x03, 0x5F, 0xD6}));
    // The mixed function: each of its three regions is closed by one plain run of its size.
    for (std::size_t i = 2; i < 5; ++i) {
        // Run i belongs to region i - 1 because region 0 has two runs. Positions count from the
        // start of the region, so each of these is 0 although the regions themselves begin at 0, 4
        // and 16 in the function.
        EXPECT_TRUE(contents.runs[i].run.plain);
        EXPECT_EQ(contents.runs[i].pos, 0u);
        EXPECT_EQ(contents.runs[i].run.size, contents.regions[i - 1].size);
    }
}

TEST(image_metadata_reader, reads_back_records_written_across_the_writers_buffer_whatever_their_size)
{
    // Small records past many buffer fills, a name longer than the buffer, and code bytes longer
    // than it: each lands whole and in order.
    const corvane::test::scratch_directory_t scratch;
    const auto path = scratch / "functions.bin";
    // 300 << 10 is 307200 bytes, and the code below is 716800 bytes.
    const std::string long_name(300 << 10, 'n');
    std::vector<std::byte> long_code(700 << 10);
    for (std::size_t i = 0; i < long_code.size(); ++i) {
        // A changing pattern, so that a piece of the code written twice, left out or shifted is
        // noticed; equal bytes would hide it.
        long_code[i] = static_cast<std::byte>(i * 7);
    }
    constexpr std::size_t count = 20000;
    // One single symbol, number 5000, gets the long name, and number 9000 the long code. Both have
    // thousands of small records before and after them, so the change between small and large
    // writes is covered in both directions.
    const auto name_of = [&](std::size_t i) { return i == 5000 ? long_name : "f" + std::to_string(i); };
    const auto code_of = [&](std::size_t i) {
        return i == 9000 ? long_code : std::vector<std::byte>(8, static_cast<std::byte>(i));
    };
    {
        image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary), path, sample_header(), false);
        for (std::size_t i = 0; i < count; ++i) {
            const std::vector<std::byte> code = code_of(i);
            image_symbol_t symbol;
            symbol.address = 0x1000 + 16 * i;
            symbol.size = code.size();
            symbol.names.name = name_of(i);
            writer.write_symbol(symbol, code);
            writer.write_region(instruction_family_t::a64, code.size());
            opcode_properties_t run;
            // One run covers all of the symbol's code, so there are as many runs as symbols and
            // index i is the same record in both lists.
            run.size = code.size();
            run.line_no = static_cast<std::uint32_t>(i);
            run.has_details = true;
            writer.write_opcode_properties(run);
        }
        writer.finish();
    }
    const exact_bytes_t file(bytes_of(corvane::test::contents_of(path)));
    const auto contents = read_all(file.span());
    ASSERT_EQ(contents.symbols.size(), count);
    ASSERT_EQ(contents.runs.size(), count);
    // The small codes repeat every 256 symbols, so address, name and line number are what show
    // that no record is lost or swapped. ASSERT stops at the first difference instead of reporting
    // thousands that follow from it.
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(contents.symbols[i].address, 0x1000 + 16 * i);
        ASSERT_EQ(contents.symbols[i].names.name, name_of(i));
        ASSERT_EQ(contents.codes[i], code_of(i));
        ASSERT_EQ(contents.runs[i].run.line_no, i);
    }
}

TEST(image_metadata_reader, a_run_carries_nothing_over_from_the_runs_before_it)
{
    // Runs of one region, then of the next one: every member of a run is its own, whatever the
    // detailed or plain runs before it held.
    using type_t = frame_location_t::type_t;
    // Builds an expected run with every member given, so that nothing in the comparison is left to
    // a default.
    const auto detailed = [](std::uint64_t size, std::uint64_t source, std::uint32_t line, std::uint64_t inlined,
                             frame_location_t cfa, frame_location_t frame_pointer, frame_location_t link_register) {
        opcode_run_t run;
        run.plain = false;
        run.size = size;
        run.source_file_uid = source;
        run.line_no = line;
        run.inlined_subroutine_uid = inlined_subroutine_uid_t{inlined};
        run.cfa = cfa;
        run.frame_pointer = frame_pointer;
        run.link_register = link_register;
        return run;
    };
    // Sets the size alone. The other members keep the defaults of opcode_run_t, and the reading
    // must give just these for a plain run even straight after a detailed one.
    const auto plain = [](std::uint64_t size) {
        opcode_run_t run;
        run.size = size;
        return run;
    };
    const std::vector<std::vector<opcode_run_t>> regions = {
        {
            detailed(4, 3, 10, 9, {16, 31, type_t::register_offset}, {-16, 0, type_t::frame_record}, {-8, 0, type_t::cfa_offset}),
            plain(2),
            detailed(4, 0, 0, 0, {0, 0, type_t::undefined}, {0, 0, type_t::same_value}, {0, 0, type_t::undefined}),
            detailed(2, 1, 7, 0, {-24, 0, type_t::cfa_offset}, {8, 29, type_t::register_offset}, {0, 0, type_t::same_value}),
        },
        {plain(4), detailed(4, 2, 5, 3, {32, 0, type_t::frame_record}, {0, 0, type_t::undefined}, {4, 30, type_t::register_offset})},
    };

    const corvane::test::scratch_directory_t scratch;
    const auto path = scratch / "functions.bin";
    {
        image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary), path, sample_header(), false);
        image_symbol_t symbol;
        symbol.size = 20;
        symbol.names.name = "f";
        writer.write_symbol(symbol, std::vector<std::byte>(20));
        for (const std::vector<opcode_run_t>& runs : regions) {
            // The region size must equal the sum of its run sizes: the region of four runs has 12
            // bytes, the one of two runs has 8. Changing the table above means changing these
            // numbers too.
            writer.write_region(instruction_family_t::none, runs.size() == 4 ? 12 : 8);
            // Starts again at 0 for each region, since run positions are relative to their region.
            symbol_pos_t pos = 0;
            for (const opcode_run_t& run : runs) {
                opcode_properties_t properties;
                properties.pos = pos;
                properties.size = run.size;
                properties.source_file_uid = run.source_file_uid;
                properties.line_no = run.line_no;
                properties.inlined_subroutine_uid = run.inlined_subroutine_uid;
                properties.cfa = run.cfa;
                properties.frame_pointer = run.frame_pointer;
                properties.link_register = run.link_register;
                properties.has_details = !run.plain;
                writer.write_opcode_properties(properties);
                pos += run.size;
            }
        }
        writer.finish();
    }
    const exact_bytes_t file(bytes_of(corvane::test::contents_of(path)));
    const auto contents = read_all(file.span());
    // The expectation is the table flattened in writing order, because the reading has one list of
    // runs without a division by region.
    std::vector<opcode_run_t> expected;
    for (const std::vector<opcode_run_t>& runs : regions) {
        expected.insert(expected.end(), runs.begin(), runs.end());
    }
    std::vector<opcode_run_t> read;
    for (const auto& run : contents.runs) {
        read.push_back(run.run);
    }
    EXPECT_EQ(read, expected);
}

TEST(image_metadata_reader, takes_groups_with_code_for_possible_group_starts_and_not_fields_of_other_sizes)
{
    const corvane::test::scratch_directory_t scratch;
    const std::vector<std::byte> bytes = sample_file(scratch);
    image_metadata_reader_t reader(bytes);
    recording_contents_t contents;
    std::vector<bool> possible;
    // rest is taken before each group is read and renewed after it, so may_start_group always sees
    // the bytes at which the next reading begins. When the reading returns false, the loop ends
    // without adding an entry.
    for (std::span<const std::byte> rest = reader.rest(); reader.read_image_metadata(contents); rest = reader.rest()) {
        possible.push_back(image_metadata_reader_t::may_start_group(rest));
    }
    // The function of size 0 is not taken: a start is looked for among functions with code.
    EXPECT_EQ(possible, (std::vector<bool>{true, false, true}));

    // File offset 0, address 0, size 1, stack frame 0, then the names and aliases, padded with
    // zeros (empty names) so that only the field under test decides.
    const auto group = [](std::initializer_list<int> names, std::size_t padding) {
        std::vector<std::byte> out = bytes_of({0, 0, 1, 0});
        const std::vector<std::byte> rest = bytes_of(names);
        out.insert(out.end(), rest.begin(), rest.end());
        out.resize(out.size() + padding);
        return out;
    };
    struct case_t {
        const char* name;
        std::vector<std::byte> bytes;
        bool possible;
    };
    // Integers hold seven bits per byte, lowest first: 0xF0 0xA2 0x04 is 112 + (34 << 7) + (4 <<
    // 14) = 70000, and 0xAC 0x02 is 44 + (2 << 7) = 300. The padding is larger than what these
    // lengths call for (300 aliases of two empty names need 600 bytes), so the refusal comes from
    // the value itself and not from missing bytes. The case of code beyond the bytes is the
    // opposite: a size of 0x3F = 63 is ordinary, but there are 40 bytes in all.
    const std::vector<case_t> cases = {
        {"empty names, no alias", group({0, 0, 0}, 16), true},
        {"a name of 70000 bytes", group({0xF0, 0xA2, 0x04}, 70016), false},
        {"300 aliases", group({0, 0, 0xAC, 0x02}, 1216), false},
        {"an alias name of 70000 bytes", group({0, 0, 1, 0xF0, 0xA2, 0x04}, 70016), false},
        {"code beyond the bytes", [] {
             std::vector<std::byte> out = bytes_of({0, 0, 0x3F});
             out.resize(40);
             return out;
         }(), false},
        {"an integer that never ends", std::vector<std::byte>(16, std::byte{0xFF}), false},
        {"too few bytes", bytes_of({0, 0, 1}), false},
        {"nothing", {}, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(image_metadata_reader_t::may_start_group(c.bytes), c.possible);
    }
}

// The ten bytes are a format version of 2 and zeros for the rest of the header. With nothing
// behind them, the first call already returns false.
TEST(image_metadata_reader, reads_a_file_of_only_a_header_as_no_symbols)
{
    const auto header = bytes_of({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const exact_bytes_t file(header);
    image_metadata_reader_t reader(file.span());
    recording_contents_t contents;
    EXPECT_FALSE(reader.read_image_metadata(contents));
    EXPECT_TRUE(contents.symbols.empty());
}

TEST(image_metadata_reader, rejects_other_format_versions_with_codec_error_26)
{
    // The versions next to 2 on both sides and one far away; there is no range of accepted
    // versions.
    for (const int version : {0, 1, 3, 0x7F}) {
        auto bytes = bytes_of({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        bytes[0] = static_cast<std::byte>(version);
        const exact_bytes_t file(bytes);
        try {
            // The header is read by the constructor, so the exception comes before any group is
            // asked for. ADD_FAILURE is reached if the constructor returns.
            image_metadata_reader_t reader(file.span());
            ADD_FAILURE() << "version " << version << " accepted";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_version_number));
            EXPECT_NE(std::string(e.what()).find("image_metadata_reader_t cannot open this file"), std::string::npos);
        }
    }
}

// Puts one malformed group after a valid header and expects an assertion_failure_t with the exact
// message. An exception of another type is not caught here and fails the test.
TEST(image_metadata_reader, rejects_malformed_symbol_groups_with_the_formats_assertion)
{
    // Header of a valid file, then one hand-made symbol group each.
    const auto header = bytes_of({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const auto record_of_size = [](int size) {
        // file offset, address, size, stack frame size, two empty names, no alias, no mapping
        return bytes_of({0x00, 0x00, size, 0x00, 0x00, 0x00, 0x00, 0x00});
    };
    struct case_t {
        const char* what;
        std::vector<std::byte> group;
        std::string message;
    };
    // Takes front by value, so each case gets its own copy of the common record with its bytes
    // appended.
    const auto with = [&](std::vector<std::byte> front, std::initializer_list<int> back) {
        for (const int b : back) {
            front.push_back(static_cast<std::byte>(b));
        }
        return front;
    };
    // After the code come a region's size and family, then runs tagged 0 for detailed or 1 for
    // plain. A single byte 0x7F is -1, which as an unsigned size is 2^64 - 1. The huge sizes
    // follow a valid part on purpose: 2 + (2^64 - 1) wraps to 1 and 3 + (2^64 - 1) wraps to 2, so
    // a bounds check on the wrapped sum would accept them. The cases merely too large are 5 bytes
    // of region in a symbol of 4, and runs of 3 + 3 bytes in a region of 4.
    const std::vector<case_t> cases = {
        {"code bytes missing", with(record_of_size(4), {0x90, 0x90}), "opcode_span_size == opcode_span.size()"},
        {"region beyond the symbol", with(record_of_size(4), {0x90, 0x90, 0x90, 0x90, 0x05, 0x00, 0x01, 0x05}),
         "cumulative_region_end_pos_in_symbol <= symbol_size"},
        {"region of a huge size",
         with(record_of_size(4), {0x90, 0x90, 0x90, 0x90, 0x02, 0x00, 0x01, 0x02, 0x7F, 0x00}),
         "cumulative_region_end_pos_in_symbol <= symbol_size"},
        {"variant index 2", with(record_of_size(4), {0x90, 0x90, 0x90, 0x90, 0x04, 0x00, 0x02, 0x04}),
         "Invalid index for tag list"},
        {"run beyond the region", with(record_of_size(4), {0x90, 0x90, 0x90, 0x90, 0x04, 0x00, 0x01, 0x03, 0x01, 0x03}),
         "cumulative_opcode_end_pos_in_region <= region.size"},
        {"run of a huge size", with(record_of_size(4), {0x90, 0x90, 0x90, 0x90, 0x04, 0x00, 0x01, 0x03, 0x01, 0x7F}),
         "cumulative_opcode_end_pos_in_region <= region.size"},
        {"frame location type 5",
         with(record_of_size(4), {0x90, 0x90, 0x90, 0x90, 0x04, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05}),
         "Unexpected frame_location_t::type_t"},
        {"continuation past 64 bits",
         bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "failed to unpack value; invalid encoding"},
        {"ends inside a packed integer", bytes_of({0x00, 0x80}), "failed to unpack value; chunk too short"},
        {"ends before the mapping flag", bytes_of({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
         "failed to read byte; chunk too short"},
        {"string longer than the file", bytes_of({0x00, 0x00, 0x00, 0x00, 0x7F, 'a', 'b'}),
         "failed to unpack value; chunk too short"},
    };
    for (const auto& c : cases) {
        // A fresh copy of the header for each case, as the group is appended to it.
        auto bytes = header;
        bytes.insert(bytes.end(), c.group.begin(), c.group.end());
        const exact_bytes_t file(bytes);
        try {
            read_all(file.span());
            ADD_FAILURE() << c.what << ": accepted";
        }
        catch (const assertion_failure_t& e) {
            // The whole text is compared, so rewording an assertion in the reader means changing
            // the table here as well.
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

/// What a reading taking only some of the parts is told.
struct parts_taken_t {
    const char* name;
    bool names;
    bool runs;
};

/// What reading bytes whole gives: the number of symbols, regions and runs read, or the failure.
std::string outcome_of_reading(std::span<const std::byte> bytes, const parts_taken_t& taken)
{
    // Failures are turned into text with a prefix that tells the exception types apart, so two
    // readings can be compared as strings whether they succeed or not.
    try {
        image_metadata_reader_t reader(bytes);
        recording_contents_t contents;
        contents.names = taken.names;
        contents.take_runs = taken.runs;
        while (reader.read_image_metadata(contents)) {
        }
        // The run count has to stay last: the comparison with a reading that takes no runs
        // replaces everything after the last comma.
        return std::to_string(contents.symbols.size()) + " symbols, " + std::to_string(contents.regions.size()) +
               " regions, " + std::to_string(contents.runs.size()) + " runs";
    }
    catch (const assertion_failure_t& e) {
        return std::string("assertion: ") + e.what();
    }
    catch (const codec_exception_t& e) {
        return std::string("codec: ") + e.what();
    }
}

// A caller may decline names or runs, but the reader must still walk over them: same groups, same
// sizes, same failures. This is checked for both sample files, first undamaged and then for every
// cut and many single-byte changes.
TEST(image_metadata_reader, reading_past_names_or_runs_reads_the_same_groups_and_fails_alike)
{
    const corvane::test::scratch_directory_t scratch;
    const parts_taken_t everything{"everything", true, true};
    for (const auto& [file, whole] : {std::pair{"sample", sample_file(scratch)}, std::pair{"many runs", many_runs_file(scratch)}}) {
        for (const parts_taken_t& taken : {parts_taken_t{"no names", false, true}, parts_taken_t{"no runs", true, false},
                                           parts_taken_t{"neither", false, false}}) {
            SCOPED_TRACE(std::string(file) + ", " + taken.name);
            // The complete reading is the reference here; that it matches what was written is the
            // subject of the tests above.
            const auto complete = read_all(whole);
            image_metadata_reader_t reader(whole);
            recording_contents_t partial;
            partial.names = taken.names;
            partial.take_runs = taken.runs;
            while (reader.read_image_metadata(partial)) {
            }
            ASSERT_EQ(partial.symbols.size(), complete.symbols.size());
            for (std::size_t i = 0; i < complete.symbols.size(); ++i) {
                image_symbol_t expected = complete.symbols[i];
                // Declined names and aliases must come out empty, while address, size, line
                // mapping and the other members stay as in the complete reading.
                if (!taken.names) {
                    expected.names = {};
                    expected.aliases = {};
                }
                EXPECT_EQ(partial.symbols[i], expected) << i;
            }
            EXPECT_EQ(partial.codes, complete.codes);
            ASSERT_EQ(partial.regions.size(), complete.regions.size());
            for (std::size_t i = 0; i < complete.regions.size(); ++i) {
                EXPECT_EQ(partial.regions[i].size, complete.regions[i].size) << i;
                EXPECT_EQ(partial.regions[i].family, complete.regions[i].family) << i;
            }
            // Without runs the list must be empty, and then the loop below has nothing to compare.
            ASSERT_EQ(partial.runs.size(), taken.runs ? complete.runs.size() : 0);
            for (std::size_t i = 0; i < partial.runs.size(); ++i) {
                EXPECT_EQ(partial.runs[i].pos, complete.runs[i].pos) << i;
                EXPECT_EQ(partial.runs[i].run, complete.runs[i].run) << i;
                EXPECT_EQ(partial.runs[i].bytes, complete.runs[i].bytes) << i;
            }

            // Cut anywhere or with any byte overwritten, it fails where and as the whole reading does.
            const auto same_outcome = [&](std::span<const std::byte> bytes, const std::string& what) {
                const exact_bytes_t exact(bytes);
                std::string expected = outcome_of_reading(exact.span(), everything);
                // Where the complete reading succeeds, its run count is replaced, for example "3
                // symbols, 4 regions, 5 runs" becomes "3 symbols, 4 regions, 0 runs". A failure
                // text is left as it is, since skipping the runs must not change which failure is
                // met.
                if (!taken.runs && !expected.starts_with("assertion") && !expected.starts_with("codec")) {
                    expected = expected.substr(0, expected.rfind(", ")) + ", 0 runs";
                }
                EXPECT_EQ(outcome_of_reading(exact.span(), taken), expected) << what;
            };
            for (std::size_t n = 0; n < whole.size(); ++n) {
                same_outcome(std::span<const std::byte>(whole.data(), n), "cut at " + std::to_string(n));
            }
            for (std::size_t i = 0; i < whole.size(); ++i) {
                // 0x80 and 0xFF have the continuation bit and so pull the following byte into the
                // integer, 0x7F ends an integer as -1, and the small values can pass for another
                // tag, type or count.
                for (const int value : {0x00, 0x01, 0x04, 0x7F, 0x80, 0xFF}) {
                    auto damaged = whole;
                    damaged[i] = static_cast<std::byte>(value);
                    same_outcome(damaged, "byte " + std::to_string(i) + " = " + std::to_string(value));
                }
            }
        }
    }
}

TEST(image_metadata_reader, fails_only_as_the_format_says_when_the_file_is_cut_anywhere)
{
    const corvane::test::scratch_directory_t scratch;
    const auto whole = sample_file(scratch);
    const auto complete = read_all(whole);
    // These three messages all mean that bytes ran out. A cut must not surface as a wrong tag or
    // size, because every byte before it is still intact.
    const std::set<std::string> allowed = {
        "failed to unpack value; chunk too short",
        "failed to read byte; chunk too short",
        "opcode_span_size == opcode_span.size()",
    };
    std::size_t cuts_read = 0;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const exact_bytes_t file(std::span<const std::byte>(whole.data(), n));
        try {
            image_metadata_reader_t reader(file.span());
            recording_contents_t contents;
            while (reader.read_image_metadata(contents)) {
            }
            // A cut between symbol groups reads as a shorter file: the groups before it, unchanged.
            ASSERT_LT(contents.symbols.size(), complete.symbols.size()) << "cut at " << n;
            for (std::size_t i = 0; i < contents.symbols.size(); ++i) {
                EXPECT_EQ(contents.symbols[i], complete.symbols[i]) << "cut at " << n;
            }
            ++cuts_read;
        }
        catch (const assertion_failure_t& e) {
            EXPECT_TRUE(allowed.count(e.what()) == 1) << "cut at " << n << ": " << e.what();
        }
    }
    // After the header, after the first symbol group, after the empty one.
    EXPECT_EQ(cuts_read, 3u);
}

// Either outcome is accepted for a damaged byte, a reading or one of the two exception types. The
// bytes are in an exact_bytes_t, so a read outside them stops a run under the address sanitizer.
TEST(image_metadata_reader, overwritten_bytes_give_an_error_or_a_reading_never_a_fault)
{
    const corvane::test::scratch_directory_t scratch;
    const auto whole = sample_file(scratch);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        for (const int value : {0x00, 0x7F, 0x80, 0xFF}) {
            auto damaged = whole;
            damaged[i] = static_cast<std::byte>(value);
            const exact_bytes_t file(damaged);
            try {
                read_all(file.span());
            }
            catch (const assertion_failure_t&) {
            }
            catch (const codec_exception_t& e) {
                // The version is the one thing reported as a codec error; damage elsewhere has to
                // give an assertion failure or a reading.
                EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_version_number)) << "byte " << i;
            }
        }
    }
}

}
}

namespace corvane::analysis::images {
namespace {

/// The bytes followed by ten zeros, so that no field lies within the last ten bytes.
std::vector<std::byte> padded(std::span<const std::byte> bytes)
{
    std::vector<std::byte> out(bytes.begin(), bytes.end());
    out.resize(out.size() + codec::max_packed_int_size);
    return out;
}

/// Where each symbol group of a whole file begins and how many bytes its reading takes.
std::vector<std::pair<std::size_t, std::size_t>> groups_of(std::span<const std::byte> whole)
{
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    image_metadata_reader_t reader(whole);
    recording_contents_t contents;
    // The first group begins where the constructor stopped, after the header. The reading sits in
    // the loop condition, so at is still the start of the group just read when the body runs, and
    // it then moves to the start of the next.
    for (std::size_t at = whole.size() - reader.rest().size(); reader.read_image_metadata(contents);) {
        const std::size_t next = whole.size() - reader.rest().size();
        groups.emplace_back(at, next - at);
        at = next;
    }
    return groups;
}

TEST(image_metadata_reader, measures_each_group_as_its_reading_takes_it)
{
    const corvane::test::scratch_directory_t scratch;
    for (const auto& [name, whole] : {std::pair{"sample", sample_file(scratch)}, std::pair{"many runs", many_runs_file(scratch)}}) {
        SCOPED_TRACE(name);
        // The zeros are added at the end, so the offsets found in the unpadded file hold for the
        // padded copy too.
        const std::vector<std::byte> bytes = padded(whole);
        const auto groups = groups_of(whole);
        ASSERT_EQ(groups.size(), 3u);
        for (const auto& [at, size] : groups) {
            EXPECT_EQ(image_metadata_reader_t::decodable_group_size(std::span(bytes).subspan(at)), size) << "group at " << at;
        }
        // Within the last ten bytes nothing is measured, as may_start_group takes nothing there.
        const std::size_t last = groups.back().first;
        // The same last group that was measured with padding gives 0 without it, as its final
        // fields then lie in the last ten bytes.
        EXPECT_EQ(image_metadata_reader_t::decodable_group_size(std::span(whole).subspan(last)), 0u);
    }
}

TEST(image_metadata_reader, measures_no_group_that_a_reading_or_a_record_map_rejects)
{
    // File offset, address, size 4, stack frame 0, two empty names, no alias, no mapping, the
    // code, then a region of the whole code in the family, then the runs.
    const auto group = [](int family, std::initializer_list<int> runs) {
        // Fourteen bytes come before the runs: eight for the symbol's fields, four of code, and
        // two for the region's size and family. The expected sizes below count from there.
        std::vector<std::byte> out = bytes_of({0, 0, 4, 0, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 4, family});
        const std::vector<std::byte> tail = bytes_of(runs);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    struct case_t {
        const char* name;
        std::vector<std::byte> bytes;
        std::size_t size;
    };
    // A plain run takes 2 bytes, so 14 + 2 = 16. A detailed one has a tag, size, source, line,
    // inlined uid and three locations; types 0 and 1 have no further field, 2 and 3 have one and 4
    // has two, which gives 14 + 9 = 23 and 14 + 11 = 25. The three cases with detailed runs of two
    // bytes have the same runs and differ in the family: 2 and 3 are refused, 4 gives 14 + 10 =
    // 24. The long name claims 100 bytes (0xE4 0x00) and the long code 48 (0x30).
    const std::vector<case_t> cases = {
        {"one plain run", group(0, {1, 4}), 16},
        {"detailed A64 run, locations of every type", group(3, {0, 4, 1, 2, 3, 0, 1, 2, 0x40}), 23},
        {"detailed A64 run, register and offset", group(3, {0, 4, 1, 2, 3, 4, 31, 16, 3, 8, 0}), 25},
        {"variant index 2", group(0, {2, 4}), 0},
        {"run beyond the region", group(0, {1, 5}), 0},
        {"run of a negative size", group(0, {1, 0x7F}), 0},
        {"region beyond the symbol", [] {
             std::vector<std::byte> out = bytes_of({0, 0, 4, 0, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 5, 0, 1, 5});
             return out;
         }(), 0},
        {"frame location type 5", group(0, {0, 4, 1, 2, 3, 0, 0, 5}), 0},
        {"family 5", group(5, {1, 4}), 0},
        {"detailed A64 run of two bytes", group(3, {0, 2, 0, 0, 0, 0, 0, 0, 1, 2}), 0},
        {"detailed A32 run of two bytes", group(2, {0, 2, 0, 0, 0, 0, 0, 0, 1, 2}), 0},
        {"detailed T32 run of two bytes", group(4, {0, 2, 0, 0, 0, 0, 0, 0, 1, 2}), 24},
        {"continuation past 64 bits", bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 0},
        {"name longer than the bytes", bytes_of({0, 0, 4, 0, 0xE4, 0x00, 0x90}), 0},
        {"code beyond the bytes", bytes_of({0, 0, 0x30, 0, 0, 0, 0, 0}), 0},
        {"nothing", {}, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The padding keeps the end of the bytes out of play, so a 0 is due to the defect of the
        // case. The padding is not part of the measured size.
        EXPECT_EQ(image_metadata_reader_t::decodable_group_size(padded(c.bytes)), c.size);
    }
}

// A promise in one direction: what decodable_group_size measures must be readable and take exactly
// that many bytes. Nothing is asked of a refused group, which an ordinary reading might still
// accept.
TEST(image_metadata_reader, a_measured_group_decodes_to_that_size_however_its_bytes_are_overwritten)
{
    const corvane::test::scratch_directory_t scratch;
    const std::vector<std::byte> whole = many_runs_file(scratch);
    const auto groups = groups_of(whole);
    // Copied out of a temporary reader. The readers below start in the middle of the file, where
    // there is no header to read, and are given this one instead.
    const image_metadata_header_t header = image_metadata_reader_t(whole).header();
    std::size_t measured = 0;
    std::size_t refused = 0;
    for (const auto& [at, size] : groups) {
        for (std::size_t i = at; i < at + size; ++i) {
            // 0x3F is the largest positive value in one byte, and 0x05 is one past the highest
            // location type and family.
            for (const int value : {0x00, 0x01, 0x04, 0x05, 0x3F, 0x7F, 0x80, 0xFF}) {
                std::vector<std::byte> damaged = padded(whole);
                damaged[i] = static_cast<std::byte>(value);
                // Starts at the damaged group, so groups before it play no part; the groups behind
                // it and the padding stay in the span.
                const std::span<const std::byte> rest = std::span(damaged).subspan(at);
                const std::size_t n = image_metadata_reader_t::decodable_group_size(rest);
                if (n == 0) {
                    ++refused;
                    continue;
                }
                ++measured;
                image_metadata_reader_t reader(rest, header);
                recording_contents_t contents;
                try {
                    // One call reads one group, and false would mean that no group was found where
                    // one had just been measured.
                    ASSERT_TRUE(reader.read_image_metadata(contents));
                }
                catch (const assertion_failure_t& e) {
                    FAIL() << "byte " << i << " = " << value << ": measured " << n << " but " << e.what();
                }
                EXPECT_EQ(rest.size() - reader.rest().size(), n) << "byte " << i << " = " << value;
            }
        }
    }
    // Without these two counts the test could pass while measuring nothing, or while no
    // overwritten byte was ever refused.
    EXPECT_GT(measured, 0u);
    EXPECT_GT(refused, 0u);
}

}
}
