/*
 * Takes intact fixture images, damages single fields of their ELF or DWARF bytes in memory, and
 * checks the exact failure message or the warnings that extraction gives. The tests find a field
 * through the section headers, patch it with set_u64 or a byte write, and hand the bytes to
 * extraction_failure, which extracts once alone and once with functions shared out to spare
 * workers and demands the same text both times. The last test is about warnings, so it calls
 * extract_image_metadata itself and lets an exception_t pass. Headers are read before the bytes
 * are patched, because the lookups rely on the intact fields.
 */
#include "fixture_images.hpp"
#include "quiet_progress.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/extract_image_metadata.hpp"
#include "elfdwarf/register_llvm_targets.hpp"
#include "elfdwarf/spare_workers.hpp"

#include "core/simple_thread_executor.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::elfdwarf {
namespace {

// Stores the value lowest byte first whatever the byte order of the host, and at() turns an offset
// past the image into std::out_of_range. Eight bytes are written in every case, so it fits only
// the 64-bit fields of ELF64 images; on a four-byte field it would run over the next one.
void set_u64(std::vector<std::byte>& bytes, std::uint64_t offset, std::uint64_t value)
{
    for (unsigned i = 0; i < 8; ++i) {
        // Byte i takes bits 8*i to 8*i+7 of the value: 1 << 40 puts a 1 into byte 5 and 0 into the
        // other seven.
        bytes.at(offset + i) = static_cast<std::byte>(value >> (8 * i));
    }
}

// The result refers into the caller's vector, which must outlive it; a caller that passes a
// temporary has to copy what it needs within the same expression. The first header of that name
// wins, and a missing one throws, so a test stops instead of patching the wrong place.
const test::section_header_t& section(const std::vector<test::section_header_t>& headers, const std::string& name)
{
    for (const auto& header : headers) {
        if (header.name == name) {
            return header;
        }
    }
    throw std::runtime_error("no section " + name);
}

/// Offset of the 64-bit symbol table entry named name.
std::uint64_t symbol_entry(const std::vector<std::byte>& image,
                           const std::vector<test::section_header_t>& headers,
                           const std::string& name)
{
    const auto& symtab = section(headers, ".symtab");
    const auto& strtab = section(headers, ".strtab");
    // An ELF64 symbol takes 24 bytes: the name's offset in bytes 0 to 3, the value at 8 and the
    // size at 16, which is why callers add 8 or 16 to the returned offset. The bound keeps an
    // incomplete last entry from being read.
    for (std::uint64_t at = symtab.offset; at + 24 <= symtab.offset + symtab.size; at += 24) {
        std::uint32_t name_offset = 0;
        for (unsigned i = 0; i < 4; ++i) {
            name_offset |= static_cast<std::uint32_t>(image.at(at + i)) << (8 * i);
        }
        std::string text;
        // Names end at a zero byte. at() in the condition has checked the position before the body
        // reads it with the plain index.
        for (std::uint64_t c = strtab.offset + name_offset; image.at(c) != std::byte {0}; ++c) {
            text.push_back(static_cast<char>(image[c]));
        }
        if (text == name) {
            return at;
        }
    }
    throw std::runtime_error("no symbol " + name);
}

// Extracts into a new scratch folder and returns the exception's message, or an empty string when
// extraction succeeds, so a test that expects a message fails on success too. Only exception_t is
// caught; any other exception leaves the function and fails the test.
std::string extraction_failure(const std::vector<std::byte>& bytes, const std::string& path,
                               const function_sharing_t& sharing)
{
    register_llvm_targets();
    corvane::test::scratch_directory_t scratch;
    test::quiet_progress_t progress;
    const image_t image {bytes, path, "", 0};
    try {
        extract_image_metadata(image, nullptr, scratch / "out", progress, [] { return false; }, true, sharing);
    }
    catch (const exception_t& e) {
        // The path must come back as the context of the exception, apart from the message, so the
        // expected messages need not name the file.
        EXPECT_EQ(e.context(), path);
        return e.message();
    }
    return "";
}

/// The failure of extracting the image on one thread, which must be the same when its
/// functions are shared out one by one to other threads.
std::string extraction_failure(const std::vector<std::byte>& bytes, const std::string& path)
{
    const std::string alone = extraction_failure(bytes, path, function_sharing_t {});
    // The executor is declared before the spare workers built on it and is therefore destroyed
    // after them.
    simple_thread_executor_t executor(false);
    spare_workers_t spare(executor, 3);
    EXPECT_EQ(extraction_failure(bytes, path, function_sharing_t {&spare, 0, 1}), alone) << path;
    return alone;
}

TEST(extraction_faults, a_function_without_file_contents_larger_than_the_image_is_rejected)
{
    const auto path = test::fixture_dir() / "other/nobits";
    std::vector<std::byte> image = test::read_bytes(path);
    const auto headers = test::section_headers(image);
    // The section and the symbol are both raised to 1 << 40 bytes, far more than the image file
    // holds.
    set_u64(image, section(headers, ".lowtext").size_field, std::uint64_t {1} << 40);
    set_u64(image, symbol_entry(image, headers, "nobits_function") + 16, std::uint64_t {1} << 40);
    EXPECT_EQ(extraction_failure(image, path.string()),
              "Function nobits_function without file contents is larger than the image file");
}

TEST(extraction_faults, an_executable_section_outside_the_image_file_is_named)
{
    const auto path = test::fixture_dir() / "x86_64-gcc-o2/prog";
    std::vector<std::byte> image = test::read_bytes(path);
    const auto headers = test::section_headers(image);
    // .text now starts 16 bytes before the end of the file while its size stays the same, so
    // whatever it holds beyond 16 bytes lies outside.
    set_u64(image, section(headers, ".text").offset_field, image.size() - 16);
    EXPECT_EQ(extraction_failure(image, path.string()), "Executable section .text lies outside the image file");
}

TEST(extraction_faults, a_plt_without_the_execute_flag_that_wraps_the_address_space_is_rejected)
{
    const auto path = test::fixture_dir() / "x86_64-gcc-o2/prog";
    std::vector<std::byte> image = test::read_bytes(path);
    const auto headers = test::section_headers(image);
    const auto& plt = section(headers, ".plt");
    // An empty section could not wrap: the address chosen below would be the highest one, and
    // adding a size of 0 stays within the address space.
    ASSERT_GT(plt.size, 0u);
    // sh_flags at 8 and sh_addr at 0x10 of the 64-bit section header.
    set_u64(image, plt.header_offset + 8, 0x2);
    // The start lies half the section's size below the highest address. A size of 0x20 gives the
    // address 0xFFFFFFFFFFFFFFEF, and adding the size passes zero and ends at 0x0F.
    set_u64(image, plt.header_offset + 0x10, ~std::uint64_t {0} - plt.size / 2);
    EXPECT_EQ(extraction_failure(image, path.string()), "Section .plt reaches past the end of the address space");
}

// The expected messages are the conditions of checks inside extraction. They must arrive as an
// exception_t that carries the image's path, so that a bad symbol costs one image and not the
// whole process.
TEST(extraction_faults, symbols_outside_their_section_reject_the_image_instead_of_asserting)
{
    const auto path = test::fixture_dir() / "x86_64-gcc-o2/prog";
    const std::vector<std::byte> original = test::read_bytes(path);
    const auto headers = test::section_headers(original);
    const auto& text = section(headers, ".text");
    // section_header_t does not keep the section's address, so it is put together here from the
    // eight little-endian bytes at 0x10 of the header.
    std::uint64_t text_address = 0;
    for (unsigned i = 0; i < 8; ++i) {
        text_address |= static_cast<std::uint64_t>(original.at(text.header_offset + 0x10 + i)) << (8 * i);
    }
    struct case_t {
        const char* name;
        std::uint64_t value;
        const char* message;
    };
    const case_t cases[] = {
        {"past the section", text_address + text.size + 0x1000, "max_end >= symbol.address"},
        {"before the section", text_address - 0x100, "symbol.address >= section_start"},
    };
    for (const case_t& c : cases) {
        // Every case damages its own copy, so the address set by one case does not reach the next.
        // Offset 8 of the symbol entry is its value, here the address of main.
        std::vector<std::byte> image = original;
        set_u64(image, symbol_entry(image, headers, "main") + 8, c.value);
        EXPECT_EQ(extraction_failure(image, path.string()), c.message) << c.name;
    }
}

TEST(extraction_faults, line_table_entry_formats_are_checked_before_the_table_is_read)
{
    // The first line table's header: 32-bit length, version 5, then the fixed fields up to the
    // opcode base, the standard opcode lengths and the directory entry format list.
    struct case_t {
        const char* fixture;
        bool empty_format;
        std::string message;
    };
    // The third message says 1 directory because of how the bytes shift: with a format count of 0,
    // the next byte, the content code asserted to be 1 below, is read as the number of
    // directories.
    const std::vector<case_t> cases = {
        {"thumbv7m/firmware", false, "The line table at offset 0x0 describes its directories with form 0x20, which a line table cannot hold"},
        {"x86_64-clang-dwarf5/libfix.so", false, "The line table at offset 0x0 describes its directories with form 0x20, which a line table cannot hold"},
        {"x86_64-clang-dwarf5/libfix.so", true, "The line table at offset 0x0 lists 1 directories without describing them"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto path = test::fixture_dir() / c.fixture;
        std::vector<std::byte> image = test::read_bytes(path);
        const std::uint64_t line = section(test::section_headers(image), ".debug_line").offset;
        // The version follows the 4-byte length. Version 5 has to be certain, since the fixed
        // offsets used below belong to that layout.
        ASSERT_EQ(image.at(line + 4), std::byte {5});
        const std::uint64_t opcode_base = static_cast<std::uint64_t>(image.at(line + 17));
        // The opcode base is at byte 17 and is followed by opcode base - 1 length bytes from byte
        // 18 on. An opcode base of 13 puts the format count at 18 + 12 = 30.
        const std::uint64_t format_count = line + 18 + opcode_base - 1;
        // One format with content code 1 is asserted so that the byte two places on is surely its
        // form, the byte that the other branch replaces.
        ASSERT_EQ(image.at(format_count), std::byte {1});
        ASSERT_EQ(image.at(format_count + 1), std::byte {1});
        if (c.empty_format) {
            // The content code that followed becomes the directory count.
            image[format_count] = std::byte {0};
        }
        else {
            image.at(format_count + 2) = std::byte {0x20};
        }
        EXPECT_EQ(extraction_failure(image, path.string()), c.message);
    }
}

TEST(extraction_faults, every_dwarf_warning_begins_with_the_image_it_is_about)
{
    register_llvm_targets();
    // The first abbreviation declares tag 0, which no unit can use: every unit that starts its
    // abbreviations there is warned of, in the image itself or in its debug file.
    struct case_t {
        const char* image;
        const char* debug_file;
    };
    const std::vector<case_t> cases = {
        {"x86_64-gcc-o2/libfix.so", nullptr},
        {"x86_64-clang-dwarf5/libfix.so", nullptr},
        {"x86_64-gcc-stripped/libfix.so", "x86_64-gcc-stripped/libfix.so.debug"},
    };
    // Rewrites the first two bytes of .debug_abbrev, each a complete one-byte LEB128 number:
    // abbreviation code 1, then tag 0.
    const auto damaged = [](const boost::filesystem::path& path) {
        std::vector<std::byte> bytes = test::read_bytes(path);
        const std::uint64_t abbrev = section(test::section_headers(bytes), ".debug_abbrev").offset;
        bytes.at(abbrev) = std::byte {1};
        bytes.at(abbrev + 1) = std::byte {0};
        return bytes;
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.image);
        const auto image_path = test::fixture_dir() / c.image;
        // The damage goes into the image when the case names no debug file, and otherwise into the
        // debug file alone, with the image left whole.
        const std::vector<std::byte> image_bytes =
            c.debug_file == nullptr ? damaged(image_path) : test::read_bytes(image_path);
        const std::vector<std::byte> debug_bytes =
            c.debug_file == nullptr ? std::vector<std::byte>() : damaged(test::fixture_dir() / c.debug_file);
        const image_t image {image_bytes, image_path.string(), "", 0};
        // Built in both cases but passed on only when the case names a debug file. The inner
        // conditional keeps a null pointer from being appended to the path.
        const image_t debug_image {debug_bytes, (test::fixture_dir() / (c.debug_file ? c.debug_file : "")).string(), "", 0};
        std::vector<std::string> seen;
        simple_thread_executor_t executor(false);
        spare_workers_t spare(executor, 3);
        // The run without sharing comes first and its warnings become the reference for the shared
        // run.
        for (const function_sharing_t& sharing : {function_sharing_t {}, function_sharing_t {&spare, 0, 1}}) {
            corvane::test::scratch_directory_t scratch;
            test::quiet_progress_t progress;
            try {
                extract_image_metadata(image, c.debug_file == nullptr ? nullptr : &debug_image, scratch / "out", progress,
                                       [] { return false; }, true, sharing);
            }
            catch (const exception_t&) {
                // Whether the damage also ends extraction is not what this test is about.
            }
            std::size_t abbreviation_warnings = 0;
            for (const std::string& warning : progress.warnings) {
                // rfind from position 0 can match only at the very start. The quoted name is that
                // of the image even in the case where the damage sits in its debug file.
                EXPECT_EQ(warning.rfind("\"libfix.so\": ", 0), 0u) << warning;
                abbreviation_warnings += warning.find("contains invalid abbreviation set offset 0x0") != std::string::npos;
            }
            // Without this the loop above would also pass on an empty list. It further ensures
            // that seen is filled by the first run, so the second is really compared.
            EXPECT_GT(abbreviation_warnings, 0u);
            if (seen.empty()) {
                seen = progress.warnings;
            }
            else {
                // Shared out to other threads, the same lines in the same order.
                EXPECT_EQ(progress.warnings, seen);
            }
        }
    }
}

}
}
