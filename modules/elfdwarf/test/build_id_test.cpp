
/*
 * Checks what build_id reads from the note and debug link sections, and that open_image_file
 * rejects a file that is not ELF. The build_id tests compile a small object, add one section of
 * chosen bytes and open the result, so they need gcc, objcopy and a shell that can run them.
 * Expected failures are checked through the exception's message and context.
 */
#include "elfdwarf/exception.hpp"
#include "elfdwarf/opened_image.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane::elfdwarf {
namespace {

/// A GNU note: name size 4, descriptor size d, type 3, "GNU\0", then the descriptor bytes.
std::string note(std::uint32_t descriptor_size, const std::string& descriptor)
{
    std::string bytes;
    for (const std::uint32_t word : {4u, descriptor_size, 3u}) {
        // Lowest byte first, so 20 becomes 14 00 00 00; the compiled object has to be
        // little-endian to match.
        for (unsigned i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>(word >> (8 * i)));
        }
    }
    // The explicit length keeps the terminating NUL, which is part of the name size of 4.
    bytes += std::string("GNU\0", 4);
    return bytes + descriptor;
}

/// An object file compiled from one line of C with the section added by objcopy.
boost::filesystem::path object_with_section(const corvane::test::scratch_directory_t& folder,
                                            const std::string& name,
                                            const std::string& section,
                                            const std::string& contents)
{
    const auto source = folder.write(name + ".c", "int answer(void) { return 42; }\n");
    const auto contents_file = folder.write(name + ".section", contents);
    const auto object = folder / (name + ".o");
    // The && makes a failed compilation fail the whole command, and objcopy, given a single file,
    // rewrites the object in place.
    const std::string command = "gcc -c -o '" + object.string() + "' '" + source.string() + "' && objcopy --add-section "
        + section + "='" + contents_file.string() + "' '" + object.string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return object;
}

TEST(build_id, reads_the_note_descriptor_and_the_debug_link_name)
{
    corvane::test::scratch_directory_t folder;
    // The length is given because byte 18 is zero and would end the string early. The leading 01
    // and 0a show whether each byte prints as two digits.
    const std::string twenty(
        "\x01\x0a\x23\x45\x67\x89\xab\xcd\xef\x10\x32\x54\x76\x98\xba\xdc\xfe\xff\x00\x7f", 20);
    struct case_t {
        const char* name;
        const char* section;
        std::string contents;
        std::string build_id;
        std::string debuglink;
    };
    // Each case adds one section, so the other result must stay empty. In link_nul the
    // 13-character name is padded to 16 bytes and four more follow, and the name must stop at the
    // first NUL; link_bare has no NUL and ends with its section.
    const case_t cases[] = {
        {"gnu20", ".note.gnu.build-id", note(20, twenty), "010a23456789abcdef1032547698badcfeff007f", ""},
        {"lld8", ".note.gnu.build-id", note(8, "\x11\x22\x33\x44\x55\x66\x77\x88"), "1122334455667788", ""},
        {"link_nul", ".gnu_debuglink", std::string("libx.so.debug\0\0\0\x12\x34\x56\x78", 20), "", "libx.so.debug"},
        {"link_bare", ".gnu_debuglink", "libx.debug", "", "libx.debug"},
    };
    for (const case_t& c : cases) {
        opened_image_t opened;
        open_image_file(opened, object_with_section(folder, c.name, c.section, c.contents));
        const debug_identity_t identity = opened.file.build_id();
        EXPECT_EQ(identity.build_id, c.build_id) << c.name;
        EXPECT_EQ(identity.gnu_debuglink, c.debuglink) << c.name;
    }
}

TEST(build_id, rejects_notes_too_short_for_their_descriptor)
{
    corvane::test::scratch_directory_t folder;
    struct case_t {
        const char* name;
        std::string contents;
        const char* message;
    };
    // size1 has all its bytes but declares a descriptor of 1; short16 is a bare 16-byte header
    // promising 4 bytes more; short7 breaks off inside the second word.
    const case_t cases[] = {
        {"size1", note(1, std::string("\x01\0\0\0", 4)), "GNU build ID data too short"},
        {"short16", note(4, ""), "GNU build ID section data too short"},
        {"short7", std::string("\x04\0\0\0\x14\0\0", 7), "GNU build ID section data too short"},
    };
    for (const case_t& c : cases) {
        const auto object = object_with_section(folder, c.name, ".note.gnu.build-id", c.contents);
        opened_image_t opened;
        open_image_file(opened, object);
        try {
            opened.file.build_id();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no exception";
        }
        catch (const exception_t& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            EXPECT_EQ(e.context(), object.string()) << c.name;
        }
    }
}

TEST(build_id, an_image_without_either_section_has_neither)
{
    corvane::test::scratch_directory_t folder;
    opened_image_t opened;
    open_image_file(opened, object_with_section(folder, "plain", ".comment2", "x"));
    const debug_identity_t identity = opened.file.build_id();
    EXPECT_TRUE(identity.build_id.empty());
    EXPECT_TRUE(identity.gnu_debuglink.empty());
}

TEST(open_image_file, rejects_a_file_that_is_no_elf_image_with_its_name)
{
    corvane::test::scratch_directory_t folder;
    const auto path = folder.write("notes.txt", "not an image at all, just text");
    opened_image_t opened;
    try {
        open_image_file(opened, path);
        ADD_FAILURE() << "no exception";
    }
    catch (const exception_t& e) {
        EXPECT_EQ(e.context(), path.string());
        // Only the context is fixed; the wording of the message is left open.
        EXPECT_FALSE(e.message().empty());
    }
}

}
}
