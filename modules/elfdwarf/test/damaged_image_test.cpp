/*
 * Damages test images in many small ways and checks that extraction either returns or throws the
 * library's own exception naming the image. mutations_of() derives the damaged copies from the
 * section headers of the intact image, one kind of damage per copy. The test runs each copy in
 * memory with its own output directory and counts the failures, so that damage which goes
 * unnoticed everywhere would show.
 */
#include "fixture_images.hpp"
#include "quiet_progress.hpp"

#include "elfdwarf/exception.hpp"
#include "elfdwarf/extract_image_metadata.hpp"
#include "elfdwarf/register_llvm_targets.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace corvane::elfdwarf {
namespace {

// One damaged copy of an image and the text that identifies it in failure messages.
struct mutation_t {
    std::string what;
    std::vector<std::byte> bytes;
};

// Overwrites a little-endian field, lowest byte first: 0x7FFFFFF0 with width 4 is stored as F0 FF
// FF 7F. Bytes that would fall past the end of the image are dropped.
void set_le(std::vector<std::byte>& bytes, std::uint64_t offset, unsigned width, std::uint64_t value)
{
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i) {
        bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

void flip(std::vector<std::byte>& bytes, std::uint64_t offset)
{
    if (offset < bytes.size()) {
        // Exclusive or with 0xFF changes the byte whatever its value was; flipping it a second
        // time would restore it.
        bytes[offset] ^= std::byte {0xFF};
    }
}

bool is_flipped_section(const std::string& name)
{
    // rfind with position 0 is a prefix test, so this takes in every .debug section. The length
    // check further down wants at least one character before ".attributes", which is itself 11
    // long.
    return name.rfind(".debug", 0) == 0 || name == ".eh_frame" || name == ".eh_frame_hdr" || name == ".symtab"
        || name == ".dynsym" || name == ".strtab" || name == ".dynstr" || name == ".rela.plt" || name == ".plt"
        || (name.size() > 11 && name.ends_with(".attributes")) || name == ".note.gnu.build-id";
}

/// Truncations at every section boundary and flipped bytes in the ELF header, the section
/// table, the symbol tables, the debug sections and the frame tables.
std::vector<mutation_t> mutations_of(const std::vector<std::byte>& image)
{
    std::vector<mutation_t> mutations;
    // Read once from the intact image; the offsets hold for each copy because a copy is damaged
    // only after it is made.
    const std::vector<test::section_header_t> headers = test::section_headers(image);
    for (const test::section_header_t& header : headers) {
        for (const std::uint64_t cut : {header.offset, header.offset + header.size}) {
            // A cut at 0 would leave no bytes at all, and a cut at the full size would leave the
            // image undamaged.
            if (cut > 0 && cut < image.size()) {
                mutations.push_back({"cut at " + std::to_string(cut) + " (" + header.name + ")",
                                     std::vector<std::byte>(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut))});
            }
        }
        std::vector<std::byte> huge_size = image;
        // The value sits just below the signed maximum of the field's width, larger than any of
        // these files, yet adding an ordinary section offset to it does not wrap in unsigned
        // arithmetic.
        set_le(huge_size, header.size_field, header.field_width, header.field_width == 8 ? 0x7FFFFFFFFFFFFFF0 : 0x7FFFFFF0);
        mutations.push_back({"huge size of " + header.name, std::move(huge_size)});
        std::vector<std::byte> far_offset = image;
        // Leaves 8 bytes between the new start and the end of the image, so a longer section runs
        // past the end.
        set_le(far_offset, header.offset_field, header.field_width, image.size() - 8);
        mutations.push_back({"offset near the end for " + header.name, std::move(far_offset)});
        // An empty section has no byte to flip, and offset + size - 1 would point in front of it.
        if (is_flipped_section(header.name) && header.size > 0) {
            // For a section of 30 bytes at 0x100 these are 0x100, 0x10A, 0x10F and 0x11D. In very
            // short sections some of them coincide.
            for (const std::uint64_t at : {header.offset, header.offset + header.size / 3, header.offset + header.size / 2,
                                           header.offset + header.size - 1}) {
                std::vector<std::byte> flipped = image;
                flip(flipped, at);
                // Near the end of a section this second flip lands in whatever follows it; past
                // the end of the image flip() does nothing.
                flip(flipped, at + 5);
                mutations.push_back({"flipped " + header.name + " at " + std::to_string(at), std::move(flipped)});
            }
        }
    }
    // By the ELF standard, bytes 4 and 5 hold the class and the byte order, and the file type and
    // the machine start at 16 and 18.
    for (const std::uint64_t at : {4u, 5u, 16u, 18u, 0x20u, 0x28u, 0x3Au, 0x3Cu, 0x3Eu}) {
        std::vector<std::byte> flipped = image;
        flip(flipped, at);
        mutations.push_back({"flipped ELF header byte " + std::to_string(at), std::move(flipped)});
    }
    return mutations;
}

TEST(damaged_image, extraction_succeeds_or_raises_the_image_error_for_every_damage)
{
    register_llvm_targets();
    const char* fixtures[] = {
        "x86_64-gcc-o2/prog",   "x86_64-gcc-o2/libfix.so",    "x86_64-clang-dwarf5/libfix.so",
        "x86_64-gcc-gz/libfix.so", "x86_64-gcc-split/libfix.so", "aarch64/prog",
        "armv7a/mixed",         "thumbv7m/firmware",          "kernel/x.ko",
        "other/cfi",            "other/nobits",
    };
    corvane::test::scratch_directory_t scratch;
    test::quiet_progress_t progress;
    // Compared with the number of runs at the end: of 400 runs, more than 100 have to raise the
    // image error.
    std::size_t failures_seen = 0;
    std::size_t runs = 0;
    for (const char* fixture : fixtures) {
        const std::vector<std::byte> image = test::read_bytes(test::fixture_dir() / fixture);
        ASSERT_FALSE(test::section_headers(image).empty()) << fixture;
        for (const mutation_t& mutation : mutations_of(image)) {
            ++runs;
            const boost::filesystem::path out = scratch / ("run-" + std::to_string(runs));
            // The path is that of the intact fixture, though the damaged bytes exist in memory
            // alone. The exception's context is compared with it.
            const image_t damaged {mutation.bytes, (test::fixture_dir() / fixture).string(), "", 0};
            SCOPED_TRACE(std::string(fixture) + ", " + mutation.what);
            // The line is written and flushed before the extraction starts. If the process dies in
            // it, the last line printed names the damage, which GoogleTest's own trace could not
            // do.
            if (std::getenv("TRELVIS_TRACE_DAMAGE") != nullptr) {
                std::cerr << fixture << ", " << mutation.what << std::endl;
            }
            try {
                // The result is ignored: for a damaged image, returning without an exception is as
                // good as the image error.
                extract_image_metadata(damaged, nullptr, out, progress, [] { return false; });
            }
            catch (const exception_t& e) {
                ++failures_seen;
                EXPECT_EQ(e.context(), damaged.path) << fixture << ", " << mutation.what;
            }
            catch (const std::exception& e) {
                // Any other standard exception counts as a failure, but the loop goes on to the
                // next damage.
                ADD_FAILURE() << fixture << ", " << mutation.what << ": " << e.what();
            }
            // Reached after success and after a caught exception alike, so the outputs of the many
            // runs do not pile up.
            boost::filesystem::remove_all(out);
        }
    }
    // The damage must actually be seen: most cut or inflated images cannot be analysed.
    EXPECT_GT(failures_seen, runs / 4);
}

}
}
