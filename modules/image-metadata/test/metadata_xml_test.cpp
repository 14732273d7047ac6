/*
 * Checks the two XML lists of a metadata directory, sources.xml and inlines.xml, by writing them,
 * comparing the exact text and reading them back. The functions under test take the directory and
 * add the file name themselves. Failures are compared as text: error_text runs an action and turns
 * a codec error or an assertion into a string, empty on success, so that good and bad files can
 * share one table.
 */
#include "image_metadata/inlines_xml.hpp"
#include "image_metadata/sources_xml.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/file_size_limit.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

// Given to the image as its modification time, so that the modified attribute can be compared with
// a fixed text.
constexpr std::time_t fixed_time = 1700000000;

// Returns the text of the exception the action threw, or an empty string if there was none. The
// prefix keeps an assertion apart from a codec error, which must also carry the code
// invalid_db_metadata_file. Other exceptions pass through to the test framework.
std::string error_text(const std::function<void()>& action)
{
    try {
        action();
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_db_metadata_file));
        return e.what();
    }
    catch (const assertion_failure_t& e) {
        return std::string("assertion: ") + e.what();
    }
    return "";
}

TEST(sources_xml, writes_the_image_and_its_sources_as_indented_xml)
{
    const corvane::test::scratch_directory_t scratch;
    const auto image = scratch.write("images/libx.so", "ELF");
    boost::filesystem::last_write_time(image, fixed_time);
    const auto metadata = scratch.make_directory("meta");

    // The path holds an ampersand and quotes, which have to be escaped inside an attribute and
    // turned back on reading.
    write_sources_xml({{"/src/a & \"b\".c", 1}}, metadata, image, "");
    EXPECT_EQ(corvane::test::contents_of(metadata / "sources.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<sources version=\"1\" path=\"" + image.string() + "\" modified=\"1700000000\">\n"
              "    <source path=\"/src/a &amp; &quot;b&quot;.c\" uid=\"1\"/>\n"
              "</sources>\n");

    const auto files = read_sources_xml(metadata);
    // Uid 0 is the image itself, with its modification time. The sources keep their own uids and
    // get time 0, since the file stores no time for them.
    EXPECT_EQ(files, (source_files_t{{0, {image.string(), fixed_time}}, {1, {"/src/a & \"b\".c", 0}}}));
}

TEST(sources_xml, names_an_archive_member_after_the_canonical_archive_path)
{
    const corvane::test::scratch_directory_t scratch;
    const auto apk = scratch.write("images/app.apk", "PK");
    const auto metadata = scratch.make_directory("meta");
    // Reached through a relative detour, which the canonical form removes.
    write_sources_xml({}, metadata, scratch / "images/../images/app.apk", "lib/abi64/libx.so");
    const auto files = read_sources_xml(metadata);
    ASSERT_EQ(files.size(), 1u);
    // The member is joined to the archive path with a slash, as if the archive were a directory.
    EXPECT_EQ(files.at(0).path, apk.string() + "/lib/abi64/libx.so");
}

TEST(sources_xml, refuses_to_write_for_a_missing_image_or_an_unwritable_file)
{
    const corvane::test::scratch_directory_t scratch;
    const auto metadata = scratch.make_directory("meta");
    // Nothing was created under this name, so the image's existence has to be checked before the
    // list is written.
    const auto missing = scratch / "images/gone.so";
    EXPECT_EQ(error_text([&] { write_sources_xml({}, metadata, missing, ""); }),
              missing.string() + " does not exist, cannot write sources.xml.: Invalid db metadata file");

    // A full disk: the file cut short must not pass as written. The file is made new, so a link
    // to a full device put at its name is no longer written through: a file size limit cuts it.
    const auto image = scratch.write("images/libx.so", "ELF");
    {
        const corvane::test::file_size_limit_t limit(4096);
        // A path of 100000 characters makes the file far longer than the 4096 bytes allowed, so
        // the write is bound to be cut short.
        EXPECT_EQ(error_text([&] { write_sources_xml({{std::string(100000, 'p'), 1}}, metadata, image, ""); }),
                  "\"" + (metadata / "sources.xml").string()
                      + "\" could not be written, xml result: 4: Invalid db metadata file");
    }
}

// The attribute is left out if the unmangled name is empty or equal to the name. What is read back
// can therefore differ from what was written.
TEST(inlines_xml, writes_the_unmangled_name_only_when_it_adds_something)
{
    const corvane::test::scratch_directory_t scratch;
    const auto metadata = scratch.make_directory("meta");
    write_inlines_xml({{inlined_subroutine_uid_t{3}, {"_Z1fv", "f()"}}}, metadata);
    EXPECT_EQ(corvane::test::contents_of(metadata / "inlines.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<inlines version=\"1\">\n"
              "    <inline uid=\"3\" name=\"_Z1fv\" unmangled_name=\"f()\"/>\n"
              "</inlines>\n");

    // Writing an empty table replaces the earlier file: the entry with uid 3 is gone and a root
    // without children remains.
    write_inlines_xml({}, metadata);
    EXPECT_EQ(corvane::test::contents_of(metadata / "inlines.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<inlines version=\"1\"/>\n");
    EXPECT_TRUE(read_inlines_xml(metadata).empty());

    // The last uid is the largest 64-bit value, which a signed or 32-bit conversion on the way out
    // or back would damage.
    const inline_table_t table = {
        {inlined_subroutine_uid_t{1}, {"same", "same"}},
        {inlined_subroutine_uid_t{2}, {"plain", ""}},
        {inlined_subroutine_uid_t{18446744073709551615ull}, {"_ZN1a1bEv", "a::b()"}},
    };
    write_inlines_xml(table, metadata);
    const auto text = corvane::test::contents_of(metadata / "inlines.xml");
    EXPECT_EQ(text.find("unmangled_name=\"same\""), std::string::npos);
    EXPECT_EQ(text.find("unmangled_name=\"\""), std::string::npos);
    // The entry with two equal names comes back with an empty unmangled name, because the file
    // holds no such attribute for it.
    const inline_table_t read_back = {
        {inlined_subroutine_uid_t{1}, {"same", ""}},
        {inlined_subroutine_uid_t{2}, {"plain", ""}},
        {inlined_subroutine_uid_t{18446744073709551615ull}, {"_ZN1a1bEv", "a::b()"}},
    };
    EXPECT_EQ(read_inlines_xml(metadata), read_back);
}

// The two readers differ in strictness: inlines.xml must have version 1, while sources.xml is
// accepted with version 2 or none and without a modified time, but not without a path. Both refuse
// uid 0, which among the sources belongs to the image, and both answer a repeated uid with an
// assertion and not a codec error.
TEST(metadata_xml, applies_the_reading_rules)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct case_t {
        const char* what;
        const char* file; // "inlines.xml" or "sources.xml"; nullptr contents: no file at all
        std::optional<std::string> contents;
        std::string error; // empty: reads; else the what() text, a prefix for load failures
        std::size_t entries = 0;
    };
    const std::string inlines_error = "failed to parse inlines.xml: Invalid db metadata file";
    const std::string sources_error = "failed to parse sources.xml: Invalid db metadata file";
    // For sources the count includes the image: two source elements give 3, and a root with just a
    // path gives 1. The file that is not well-formed has no result number in its expected text, so
    // that number is left open.
    const std::vector<case_t> cases = {
        {"inlines: two entries", "inlines.xml",
         declaration + "<inlines version=\"1\"><inline uid=\"1\" name=\"a\"/><inline uid=\"2\" name=\"b\" unmangled_name=\"B\"/></inlines>",
         "", 2},
        {"inlines: other elements ignored", "inlines.xml",
         "<inlines version=\"1\"><other/><inline uid=\"1\" name=\"a\"/></inlines>", "", 1},
        {"inlines: missing file", "inlines.xml", std::nullopt, "could not be read, xml result: 3"},
        {"inlines: not well-formed", "inlines.xml", "<inlines version=\"1\">", "could not be read, xml result:"},
        {"inlines: other root", "inlines.xml", "<sources version=\"1\"/>", inlines_error},
        {"inlines: version 2", "inlines.xml", "<inlines version=\"2\"/>",
         "invalid version in inlines.xml: Invalid db metadata file"},
        {"inlines: no version", "inlines.xml", "<inlines/>", "invalid version in inlines.xml: Invalid db metadata file"},
        {"inlines: uid 0", "inlines.xml", "<inlines version=\"1\"><inline uid=\"0\" name=\"a\"/></inlines>", inlines_error},
        {"inlines: uid not a number", "inlines.xml", "<inlines version=\"1\"><inline uid=\"x\" name=\"a\"/></inlines>",
         inlines_error},
        {"inlines: empty name", "inlines.xml", "<inlines version=\"1\"><inline uid=\"1\" name=\"\"/></inlines>",
         inlines_error},
        {"inlines: no name", "inlines.xml", "<inlines version=\"1\"><inline uid=\"1\"/></inlines>", inlines_error},
        {"inlines: repeated uid", "inlines.xml",
         "<inlines version=\"1\"><inline uid=\"1\" name=\"a\"/><inline uid=\"1\" name=\"b\"/></inlines>",
         "assertion: inserted"},
        {"sources: entries and the image", "sources.xml",
         "<sources version=\"1\" path=\"/i\" modified=\"5\"><source path=\"/a.c\" uid=\"1\"/><source path=\"/b.c\" uid=\"7\"/></sources>",
         "", 3},
        {"sources: any version", "sources.xml", "<sources version=\"2\" path=\"/i\"/>", "", 1},
        {"sources: no modified", "sources.xml", "<sources path=\"/i\"/>", "", 1},
        {"sources: missing file", "sources.xml", std::nullopt, "could not be read, xml result: 3"},
        {"sources: other root", "sources.xml", "<inlines version=\"1\"/>", sources_error},
        {"sources: no path", "sources.xml", "<sources version=\"1\"/>", sources_error},
        {"sources: empty path", "sources.xml", "<sources path=\"\"/>", sources_error},
        {"sources: uid 0", "sources.xml", "<sources path=\"/i\"><source path=\"/a.c\" uid=\"0\"/></sources>",
         sources_error},
        {"sources: no uid", "sources.xml", "<sources path=\"/i\"><source path=\"/a.c\"/></sources>", sources_error},
        {"sources: empty source path", "sources.xml", "<sources path=\"/i\"><source path=\"\" uid=\"1\"/></sources>",
         sources_error},
        {"sources: repeated uid", "sources.xml",
         "<sources path=\"/i\"><source path=\"/a.c\" uid=\"1\"/><source path=\"/b.c\" uid=\"1\"/></sources>",
         "assertion: inserted"},
    };
    for (const auto& c : cases) {
        // Each case gets a new directory, so a file from an earlier case cannot stand in for one
        // that should be missing.
        const corvane::test::scratch_directory_t scratch;
        const auto metadata = scratch.make_directory("meta");
        // Without contents no file is made at all, which is not the same as an empty file.
        if (c.contents) {
            scratch.write(std::string("meta/") + c.file, *c.contents);
        }
        std::size_t entries = 0;
        const auto error = error_text([&] {
            // Assigned if the reader returns; after an exception the count stays 0.
            entries = std::string(c.file) == "inlines.xml" ? read_inlines_xml(metadata).size()
                                                           : read_sources_xml(metadata).size();
        });
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(entries, c.entries) << c.what;
        }
        else if (c.error.rfind("could not be read", 0) == 0) {
            // These messages begin with the quoted path, which changes with the scratch directory
            // and so is added here. Searching backwards from position 0 can match at the very
            // start alone, which makes this a prefix test.
            EXPECT_EQ(error.rfind("\"" + (metadata / c.file).string() + "\" " + c.error, 0), 0u) << c.what << ": " << error;
        }
        else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

// Opening a pipe for reading normally waits until something opens it for writing. Nothing does so
// here, so a reader that simply opened the file would hang; it has to detect the pipe and report
// result 3, as for a missing file.
TEST(metadata_xml, reads_a_pipe_in_place_of_a_list_as_a_missing_file_without_blocking)
{
    const corvane::test::scratch_directory_t scratch;
    const auto metadata = scratch.make_directory("meta");
    ASSERT_EQ(::mkfifo((metadata / "inlines.xml").c_str(), 0600), 0);
    EXPECT_NE(error_text([&] { read_inlines_xml(metadata); }).find("could not be read, xml result: 3"), std::string::npos);
}

}
}
