/*
 * Checks the binary metadata format byte for byte: short scripts of calls run on a writer, and the
 * file it leaves is compared with bytes spelled out by hand. A script keeps one order: a symbol
 * with its code, then regions that add up to the symbol's size, each followed by its runs, then
 * the next symbol or finish. Small builders supply header, symbols and runs, so a test sets just
 * the fields it is about. Further tests break that order and expect an assertion, join functions
 * written in memory into one file, and make the write itself fail.
 */
#include "image_metadata/image_metadata_writer.hpp"

#include "metadata_bytes.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

using test::bytes_of;
using writer_steps_t = std::function<void(image_metadata_writer_t&)>;

// Gives the header that written_bytes uses by default. It must stay in step with header_bytes,
// which spells out the same values as stored; a field changed in one place alone makes the byte
// comparisons fail.
image_metadata_header_t small_header()
{
    image_metadata_header_t header;
    header.architecture = image_architecture_t::x86_64;
    header.image_hash = 0x10;
    header.target_triple = "x";
    header.image_size = 100;
    header.read_debug_info = true;
    return header;
}

// The version byte, then the values of small_header. Numbers are stored seven bits to a byte, low
// bits first, with bit 7 set while more bytes follow; in signed ones, bit 6 of the last byte is
// the sign. So the image size 100 takes two bytes, 0xE4, 0x00: a lone 0x64 has bit 6 set and would
// read as -28. A string is its length, then its characters.
const std::vector<std::byte> header_bytes = bytes_of({0x02, 0x03, 0x10, 0x00, 0x01, 'x', 0x00, 0x00, 0xE4, 0x00, 0x00, 0x01});

// Takes front by value, so header_bytes can serve as the start of an expected file and stays
// unchanged.
std::vector<std::byte> append(std::vector<std::byte> front, const std::vector<std::byte>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

/// Runs steps on a writer of a scratch file and returns the bytes of the file.
std::vector<std::byte> written_bytes(const writer_steps_t& steps, const image_metadata_header_t& header = small_header())
{
    const corvane::test::scratch_directory_t scratch;
    const auto path = scratch / "functions.bin";
    {
        // The inner scope ends the writer, and with it the stream it was given, before the file is
        // read; otherwise bytes still in a buffer could be missing. The last argument, false,
        // keeps the opcode properties.
        image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary | std::ios::trunc), path, header,
                                       false);
        steps(writer);
    }
    return bytes_of(corvane::test::contents_of(path));
}

// Fields not set here show up as zeros in the expected bytes: file offset, stack frame size, an
// empty second name, no aliases and no source mapping.
image_symbol_t symbol_of(std::uint64_t address, std::uint64_t size, const std::string& name)
{
    image_symbol_t symbol;
    symbol.address = address;
    symbol.size = size;
    symbol.names.name = name;
    return symbol;
}

// Builds a run of size bytes at pos, which counts from the start of its region, not of the symbol.
// With has_details set, the run is stored with its line, inline and frame fields; those left alone
// are written as zeros.
opcode_properties_t detailed(symbol_pos_t pos, symbol_pos_t size)
{
    opcode_properties_t properties;
    properties.pos = pos;
    properties.size = size;
    properties.has_details = true;
    return properties;
}

// The first symbol carries the optional parts, an alias and a source mapping, over a data region;
// the second has neither, but two detailed runs over an a64 region.
TEST(image_metadata_writer, writes_version_header_symbols_regions_and_runs_byte_by_byte)
{
    const std::vector<std::byte> data_code(12, std::byte{0xAA});
    const std::vector<std::byte> a64_code(8, std::byte{0x1F});
    const auto bytes = written_bytes([&](image_metadata_writer_t& writer) {
        auto first = symbol_of(0x1000, 12, "f");
        first.file_offset = 0x40;
        first.stack_frame_size = 16;
        first.aliases = {{"g", "G"}};
        first.source_line_mapping = source_line_mapping_t{1, 7};
        writer.write_symbol(first, data_code);
        // No run is given for this region. A data region may stay empty, and the writer then
        // closes it itself.
        writer.write_region(instruction_family_t::data, 12);

        auto second = symbol_of(0x2000, 8, "h");
        second.file_offset = 0x50;
        writer.write_symbol(second, a64_code);
        writer.write_region(instruction_family_t::a64, 8);
        auto run = detailed(0, 4);
        run.source_file_uid = 1;
        run.line_no = 7;
        run.cfa = {16, 31, frame_location_t::type_t::register_offset};
        run.frame_pointer = {-16, 0, frame_location_t::type_t::frame_record};
        run.link_register = {0, 0, frame_location_t::type_t::same_value};
        writer.write_opcode_properties(run);
        // The same object describes the next run, so fields not set again, such as the cfa, carry
        // over. Its pos has to move to 4, where the first run ended, or the writer refuses it.
        run.pos = 4;
        run.line_no = 8;
        run.inlined_subroutine_uid = inlined_subroutine_uid_t{2};
        run.frame_pointer = {-8, 0, frame_location_t::type_t::cfa_offset};
        run.link_register = {};
        writer.write_opcode_properties(run);
        writer.finish();
    });

    auto expected = header_bytes;
    // File offset 0x40 is 0xC0, 0x00 and address 0x1000 is 0x80, 0x20. Then come size 12, stack
    // frame 16, the name with an empty second name, one alias with both its names, and a 1 saying
    // that a source mapping follows, here 1 and 7.
    expected = append(expected, bytes_of({0xC0, 0x00, 0x80, 0x20, 0x0C, 0x10, 0x01, 'f', 0x00, 0x01, 0x01, 'g', 0x01,
                                          'G', 0x01, 0x01, 0x07}));
    expected = append(expected, data_code);
    // The data region is closed by one plain run of its whole size.
    expected = append(expected, bytes_of({0x0C, 0x01, 0x01, 0x0C}));
    // Address 0x2000 needs a third byte, because its top group 0x40 would otherwise be taken for a
    // negative sign. The three closing zeros are the empty second name, no aliases and no source
    // mapping.
    expected = append(expected, bytes_of({0xD0, 0x00, 0x80, 0xC0, 0x00, 0x08, 0x00, 0x01, 'h', 0x00, 0x00, 0x00}));
    expected = append(expected, a64_code);
    // Region size 8, then 3 for the a64 family.
    expected = append(expected, bytes_of({0x08, 0x03}));
    expected = append(expected, bytes_of({0x00, 0x04, 0x01, 0x07, 0x00, 0x04, 0x1F, 0x10, 0x02, 0x70, 0x01}));
    // Now the inlined subroutine is 2, the frame pointer is type 3 with -8 as 0x78, and the
    // cleared link register is type 0, undefined.
    expected = append(expected, bytes_of({0x00, 0x04, 0x01, 0x08, 0x02, 0x04, 0x1F, 0x10, 0x03, 0x78, 0x00}));
    EXPECT_EQ(bytes, expected);
}

// Pins down the number of each type and what follows it: nothing for undefined and same_value, an
// offset for frame_record and cfa_offset, a register and then an offset for register_offset.
TEST(image_metadata_writer, encodes_each_frame_location_type)
{
    struct case_t {
        frame_location_t location;
        std::vector<std::byte> bytes;
    };
    // The offset is signed and the register is not: offset 64 needs the extra byte in 0xC0, 0x00,
    // while register 0xFFFFFFFF is stored as a plain 32-bit value in five bytes ending in 0x0F.
    const std::vector<case_t> cases = {
        {{0, 0, frame_location_t::type_t::undefined}, bytes_of({0x00})},
        {{0, 0, frame_location_t::type_t::same_value}, bytes_of({0x01})},
        {{-16, 0, frame_location_t::type_t::frame_record}, bytes_of({0x02, 0x70})},
        {{64, 0, frame_location_t::type_t::cfa_offset}, bytes_of({0x03, 0xC0, 0x00})},
        {{16, 31, frame_location_t::type_t::register_offset}, bytes_of({0x04, 0x1F, 0x10})},
        {{-8, 0xFFFFFFFF, frame_location_t::type_t::register_offset},
         bytes_of({0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x78})},
    };
    for (const auto& c : cases) {
        // The filler 0xEE occurs in none of the expected encodings, so a byte counted as used but
        // not written is noticed.
        std::vector<std::byte> out(32, std::byte{0xEE});
        // The encoder returns the part of the buffer it did not use, so the difference of the two
        // sizes is the length of the encoding.
        const auto rest = image_metadata_writer_t::encode_frame_location(out, c.location);
        const auto used = out.size() - rest.size();
        EXPECT_EQ(std::vector<std::byte>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used)), c.bytes)
            << "type " << static_cast<int>(c.location.type);
    }

    // This location takes three bytes, 0x04, 0x1F, 0x10, so a buffer of two must be refused and
    // not written past.
    std::vector<std::byte> too_short(2);
    EXPECT_THROW(image_metadata_writer_t::encode_frame_location(too_short, {16, 31, frame_location_t::type_t::register_offset}),
                 assertion_failure_t);
}

// Read as signed, 0xFFFFFFFF80001000 is -0x7FFFF000 and fits in five bytes; as an unsigned number
// its 64 bits would take ten.
TEST(image_metadata_writer, writes_an_address_above_two_to_the_63_as_a_short_negative_integer)
{
    const auto bytes = written_bytes([](image_metadata_writer_t& writer) {
        writer.write_symbol(symbol_of(0xFFFFFFFF80001000, 0, "k"), {});
        writer.finish();
    });
    // file offset 0, then the address: negative, so its last byte has the sign bit set.
    ASSERT_GT(bytes.size(), header_bytes.size() + 1);
    // Starts just past the one-byte file offset and stops on the last byte of the address, the
    // first one without bit 7.
    std::size_t end = header_bytes.size() + 1;
    while ((static_cast<unsigned>(bytes[end]) & 0x80) != 0) {
        ++end;
    }
    // Counted from the end of the header, the address lies at positions 1 to 5, so the position of
    // its last byte is also its length, 5.
    const auto length = end - header_bytes.size();
    EXPECT_LT(length, 10u);
    EXPECT_NE(static_cast<unsigned>(bytes[end]) & 0x40, 0u);
    EXPECT_EQ(bytes, append(header_bytes, bytes_of({0x00, 0x80, 0xA0, 0x80, 0x80, 0x78, 0x00, 0x00, 0x01, 'k', 0x00, 0x00, 0x00})));
}

// Regions of 5 and 4 bytes fill the 9-byte symbol. The first gets no run and is closed by a plain
// one; the detailed run of 4 covers the second in full, so finish adds no run to it.
TEST(image_metadata_writer, closes_an_unfilled_none_region_with_one_plain_run_and_skips_empty_pieces)
{
    const std::vector<std::byte> code(9, std::byte{0x90});
    const auto bytes = written_bytes([&](image_metadata_writer_t& writer) {
        writer.write_symbol(symbol_of(0x10, 9, "n"), code);
        writer.write_region(instruction_family_t::none, 0); // writes nothing
        writer.write_region(instruction_family_t::none, 5); // closed by the next region
        writer.write_region(instruction_family_t::none, 4); // partly described, then closed by finish
        // An empty run leaves the position in the region at 0, which is why the next run may start
        // at 0 as well.
        writer.write_opcode_properties(detailed(0, 0));     // size 0: nothing
        writer.write_opcode_properties(detailed(0, 4));
        writer.finish();
    });
    auto expected = append(header_bytes, bytes_of({0x00, 0x10, 0x09, 0x00, 0x01, 'n', 0x00, 0x00, 0x00}));
    expected = append(expected, code);
    expected = append(expected, bytes_of({0x05, 0x00, 0x01, 0x05}));
    // Size 4 and family 0, then a detailed run of 4 whose other six fields are zero. No plain run
    // follows.
    expected = append(expected, bytes_of({0x04, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bytes, expected);
}

// With the last constructor argument true, a detailed run is accepted but not stored, and it need
// not cover the region. With false, the same calls, 4 of 8 bytes and then finish, trip an
// assertion, as rejects_calls_out_of_order shows.
TEST(image_metadata_writer, without_opcode_properties_closes_every_region_with_one_plain_run)
{
    const corvane::test::scratch_directory_t scratch;
    const auto path = scratch / "functions.bin";
    const std::vector<std::byte> code(8, std::byte{0});
    {
        image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary), path, small_header(), true);
        writer.write_symbol(symbol_of(0x10, 8, "a"), code);
        writer.write_region(instruction_family_t::a64, 8);
        writer.write_opcode_properties(detailed(0, 4));
        writer.finish();
    }
    auto expected = append(header_bytes, bytes_of({0x00, 0x10, 0x08, 0x00, 0x01, 'a', 0x00, 0x00, 0x00}));
    expected = append(expected, code);
    expected = append(expected, bytes_of({0x08, 0x03, 0x01, 0x08}));
    EXPECT_EQ(bytes_of(corvane::test::contents_of(path)), expected);
}

// Each case breaks one precondition on a fresh writer and compares the full assertion text. Apart
// from the message for the frame location type, that text is the failed condition itself, so
// rewording a condition in the writer calls for the same change here.
TEST(image_metadata_writer, rejects_calls_out_of_order)
{
    const std::vector<std::byte> code(8, std::byte{0});
    const auto open_a64 = [&](image_metadata_writer_t& writer) {
        writer.write_symbol(symbol_of(0x10, 8, "a"), code);
        writer.write_region(instruction_family_t::a64, 8);
    };
    // A region must be covered completely or, if its kind allows it, not at all. A run of 4 in a
    // region of 8 fails both halves.
    const std::string region_not_covered =
        "(cumulative_opcode_end_pos_in_region == current_region_size) || (current_region_can_be_empty && "
        "(cumulative_opcode_end_pos_in_region == symbol_pos_t {0}))";
    struct case_t {
        const char* what;
        writer_steps_t steps;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {"properties past the runs so far",
         [&](image_metadata_writer_t& w) { open_a64(w); w.write_opcode_properties(detailed(4, 4)); },
         "cumulative_opcode_end_pos_in_region == properties.pos"},
        {"properties past the region",
         [&](image_metadata_writer_t& w) { open_a64(w); w.write_opcode_properties(detailed(0, 12)); },
         "(cumulative_opcode_end_pos_in_region + properties.size) <= current_region_size"},
        {"properties of a huge size",
         [&](image_metadata_writer_t& w) {
             open_a64(w);
             w.write_opcode_properties(detailed(0, 4));
             // In wrapping unsigned arithmetic, 4 plus the largest position is 3, which would pass
             // as lying inside the region of 8. The writer has to notice the overflow and still
             // refuse the run.
             w.write_opcode_properties(detailed(4, ~symbol_pos_t{0}));
         },
         "(cumulative_opcode_end_pos_in_region + properties.size) <= current_region_size"},
        {"region past the symbol",
         [&](image_metadata_writer_t& w) {
             w.write_symbol(symbol_of(0x10, 8, "a"), code);
             w.write_region(instruction_family_t::none, 6);
             // 6 + 3 = 9, one more than the symbol's 8 bytes.
             w.write_region(instruction_family_t::none, 3);
         },
         "(cumulative_region_end_pos_in_symbol + size) <= current_symbol_size"},
        {"a64 region without runs, next region",
         [&](image_metadata_writer_t& w) {
             w.write_symbol(symbol_of(0x10, 8, "a"), code);
             w.write_region(instruction_family_t::a64, 4);
             // Opening a region first closes the one before it. An a64 region may not stay empty,
             // so the assertion comes at this second call.
             w.write_region(instruction_family_t::a64, 4);
         },
         region_not_covered},
        {"a64 region half covered, finish",
         [&](image_metadata_writer_t& w) { open_a64(w); w.write_opcode_properties(detailed(0, 4)); w.finish(); },
         region_not_covered},
        {"none region half covered, next symbol",
         [&](image_metadata_writer_t& w) {
             w.write_symbol(symbol_of(0x10, 8, "a"), code);
             w.write_region(instruction_family_t::none, 8);
             w.write_opcode_properties(detailed(0, 4));
             // A none region may be left empty but not half covered, and starting another symbol
             // is what brings this to light.
             w.write_symbol(symbol_of(0x20, 0, "b"), {});
         },
         region_not_covered},
        {"regions short of the symbol, next symbol",
         [&](image_metadata_writer_t& w) {
             w.write_symbol(symbol_of(0x10, 8, "a"), code);
             w.write_region(instruction_family_t::none, 4);
             // The empty none region can be closed by itself, so what fails is the check on the
             // symbol: its regions cover 4 of 8 bytes.
             w.write_symbol(symbol_of(0x20, 0, "b"), {});
         },
         "cumulative_region_end_pos_in_symbol == current_symbol_size"},
        {"no region, finish",
         [&](image_metadata_writer_t& w) { w.write_symbol(symbol_of(0x10, 8, "a"), code); w.finish(); },
         "cumulative_region_end_pos_in_symbol == current_symbol_size"},
        {"bytes of the wrong count",
         [&](image_metadata_writer_t& w) { w.write_symbol(symbol_of(0x10, 7, "a"), code); },
         "bytes.size() == to_underlying_type(symbol.size)"},
        {"frame location type 5",
         [&](image_metadata_writer_t& w) {
             open_a64(w);
             auto run = detailed(0, 4);
             // The known types are stored as 0 to 4, so 5 is the first value that matches none of
             // them.
             run.link_register.type = static_cast<frame_location_t::type_t>(5);
             w.write_opcode_properties(run);
         },
         "Unexpected frame_location_t::type_t"},
    };
    for (const auto& c : cases) {
        try {
            // The returned bytes do not matter, as the steps are expected to throw. An exception
            // of another type is not caught here and ends the whole test.
            written_bytes(c.steps);
            ADD_FAILURE() << c.what << ": no assertion";
        }
        catch (const assertion_failure_t& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
}

TEST(image_metadata_writer, functions_written_into_memory_and_appended_give_the_bytes_of_one_writer)
{
    const std::vector<std::byte> code(12, std::byte{0x1F});
    // Larger than the writer's buffer, so that both the memory writer and the file's writer grow
    // or write past it.
    const std::vector<std::byte> big_code(300 << 10, std::byte{0x90});
    const std::string long_name(300 << 10, 'n');
    const std::vector<writer_steps_t> functions {
        // Ends on a none region without runs: its closing plain run belongs to this function.
        [&](image_metadata_writer_t& w) {
            w.write_symbol(symbol_of(0x1000, 12, "f"), code);
            w.write_region(instruction_family_t::a64, 8);
            w.write_opcode_properties(detailed(0, 4));
            w.write_opcode_properties(detailed(4, 4));
            w.write_region(instruction_family_t::none, 4);
        },
        [&](image_metadata_writer_t& w) {
            w.write_symbol(symbol_of(0x2000, big_code.size(), "big"), big_code);
            w.write_region(instruction_family_t::data, big_code.size());
        },
        [&](image_metadata_writer_t& w) {
            auto named = symbol_of(0x100000, 12, long_name);
            named.aliases = {{"g", long_name}};
            w.write_symbol(named, code);
            w.write_region(instruction_family_t::none, 12);
        },
        [&](image_metadata_writer_t& w) { w.write_symbol(symbol_of(0x200000, 0, "empty"), {}); },
        [&](image_metadata_writer_t& w) {
            w.write_symbol(symbol_of(0x300000, 12, "last"), code);
            w.write_region(instruction_family_t::a64, 12);
            w.write_opcode_properties(detailed(0, 12));
        },
    };
    const auto one_writer = written_bytes([&](image_metadata_writer_t& w) {
        for (const auto& function : functions) {
            function(w);
        }
        w.finish();
    });

    // Every way of cutting the functions into consecutive fragments, the first part written
    // straight to the file; one memory writer serves all fragments, reusing their buffers.
    const std::size_t n = functions.size();
    // A set bit i means that function i begins a fragment; functions before the lowest set bit go
    // straight to the file. Five functions give the values 0 to 31. For 10, bits 1 and 3, function
    // 0 is written directly, then follow one fragment with functions 1 and 2 and one with 3 and 4.
    // For 0 there is no fragment.
    for (unsigned cuts = 0; cuts < (1U << n); ++cuts) {
        const auto bytes = written_bytes([&](image_metadata_writer_t& w) {
            image_metadata_writer_t memory(false);
            std::vector<std::byte> recycled;
            std::size_t i = 0;
            for (; i < n && (cuts & (1U << i)) == 0; ++i) {
                functions[i](w);
            }
            for (; i < n; ++i) {
                functions[i](memory);
                // A fragment ends with the last function or just before one that begins the next
                // fragment.
                if (i + 1 == n || (cuts & (1U << (i + 1))) != 0) {
                    // The memory writer must start afresh after this call, or the next fragment
                    // would repeat these functions. The buffer goes back to it once
                    // append_fragment has returned, so the file's writer may not go on referring
                    // to it.
                    std::vector<std::byte> fragment = memory.take_fragment(std::move(recycled));
                    w.append_fragment(fragment);
                    recycled = std::move(fragment);
                }
            }
            w.finish();
        });
        EXPECT_EQ(bytes, one_writer) << "cuts " << cuts;
    }
}

// The a64 region has no run and covers just 4 of the symbol's 8 bytes, so the function is
// incomplete in both respects when the fragment is asked for.
TEST(image_metadata_writer, a_fragment_is_taken_only_after_a_whole_function)
{
    image_metadata_writer_t memory(false);
    const std::vector<std::byte> code(8, std::byte{0x1F});
    memory.write_symbol(symbol_of(0x1000, 8, "f"), code);
    memory.write_region(instruction_family_t::a64, 4);
    EXPECT_THROW(memory.take_fragment(), assertion_failure_t);
    // A writer into memory has no file to finish.
    image_metadata_writer_t other(false);
    EXPECT_THROW(other.finish(), assertion_failure_t);
}

// A write can fail in the constructor, in write_symbol or not until finish. All three must give
// the same error code and a text with the path of the file.
TEST(image_metadata_writer, reports_a_failed_write_as_codec_error_0_naming_the_file)
{
    // A Linux device that can be opened but refuses each write as if the disk were full.
    const boost::filesystem::path full("/dev/full");
    ASSERT_TRUE(boost::filesystem::exists(full));
    const auto expect_write_error = [&](const char* what, const boost::filesystem::path& path, const writer_steps_t& steps) {
        try {
            // Built inside the try block because the constructor already writes the version and
            // header and can throw.
            image_metadata_writer_t writer(std::ofstream(path.string(), std::ios::binary), path, small_header(), false);
            steps(writer);
            ADD_FAILURE() << what << ": no error";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::could_not_write_metadata)) << what;
            EXPECT_NE(std::string(e.what()).find("\"" + path.string() + "\" could not be written"), std::string::npos)
                << what << ": " << e.what();
        }
    };
    // A small file fits the stream's buffer: the full disk shows when finish flushes it.
    expect_write_error("small file", full, [](image_metadata_writer_t& w) {
        w.write_symbol(symbol_of(0x10, 0, "a"), {});
        w.finish();
    });
    // Code bytes larger than the buffer fail in the write itself, before finish.
    const std::vector<std::byte> big(1 << 20, std::byte{0x90});
    bool finish_reached = false;
    expect_write_error("large symbol", full, [&](image_metadata_writer_t& w) {
        auto symbol = symbol_of(0x10, big.size(), "a");
        w.write_symbol(symbol, big);
        // Set right after write_symbol, so it stays false if the error comes out of that call.
        finish_reached = true;
    });
    EXPECT_FALSE(finish_reached);
    // A stream that could not be opened fails at the version byte.
    expect_write_error("unopened stream", "/nonexistent-folder/functions.bin", [](image_metadata_writer_t&) {});
}

}
}
