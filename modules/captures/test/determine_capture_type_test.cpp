/*
 * Writes captured.xml variants into temporary folders and checks how determine_capture_type
 * answers. There are three outcomes: zqc for a supported perf capture, invalid for a capture of
 * another kind or without a usable file, and codec_exception_t for a captured.xml whose contents
 * are rejected. The tests are split along these lines, and check turns a folder into the call.
 */
#include "captures/determine_capture_type.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>

namespace corvane::captures {
namespace {

/// The error number tinyxml2 itself gives for a text, so the test does not guess it.
std::string parse_error_of(const char* text)
{
    tinyxml2::XMLDocument doc;
    return std::to_string(static_cast<int>(doc.Parse(text)));
}

capture_formats_t check(const test::capture_folder_writer_t& folder)
{
    return determine_capture_type(analysis::capture_directory_t(folder.root()));
}

// The cases sit on both sides of the limits. 811 and 929 pass while 810 and 930 do not; -920 and
// -930 pass while -919 and -931 do not. Far larger negative numbers such as -4200925 can pass, but
// the positive 100900 does not. 0x384 is 900 in hexadecimal, and -2147483648 is the lowest 32-bit
// int, which has no positive counterpart. The type ignores letter case but not a leading blank.
TEST(determine_capture_type, accepts_only_supported_perf_protocol_versions)
{
    struct case_t {
        const char* type;
        const char* protocol;
        capture_formats_t expected;
    };
    const case_t cases[] = {
        {"perf", "811", capture_formats_t::zqc},
        {"perf", "929", capture_formats_t::zqc},
        {"PERF", "929", capture_formats_t::zqc},
        {"Perf", "0x384", capture_formats_t::zqc},
        {"perf", "-930", capture_formats_t::zqc},
        {"perf", "-920", capture_formats_t::zqc},
        {"perf", "-100930", capture_formats_t::zqc},
        {"perf", "-4200925", capture_formats_t::zqc},
        {"perf", "930", capture_formats_t::invalid},
        {"perf", "810", capture_formats_t::invalid},
        {"perf", "0", capture_formats_t::invalid},
        {"perf", "", capture_formats_t::invalid},
        {"perf", "-810", capture_formats_t::invalid},
        {"perf", "-931", capture_formats_t::invalid},
        {"perf", "-919", capture_formats_t::invalid},
        {"perf", "-2147483648", capture_formats_t::invalid},
        {"perf", "100900", capture_formats_t::invalid},
        {"", "900", capture_formats_t::invalid},
        {"perfetto", "900", capture_formats_t::invalid},
        {" perf", "900", capture_formats_t::invalid},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps one case's captured.xml from reaching the next.
        test::capture_folder_writer_t folder;
        folder.write_captured_xml(c.type, c.protocol);
        EXPECT_EQ(check(folder), c.expected) << c.type << " " << c.protocol;
    }
}

// The text is written directly because write_captured_xml always adds a type attribute. Version
// 900 is supported with type perf, so the missing type alone explains the result.
TEST(determine_capture_type, without_a_type_the_version_is_not_looked_at)
{
    test::capture_folder_writer_t folder;
    folder.write("captured.xml", R"(<captured version="1" protocol="900"/>)");
    EXPECT_EQ(check(folder), capture_formats_t::invalid);
}

// All three shapes are turned away by the file system checks before any XML is loaded, which is
// why they give invalid and not a codec error.
TEST(determine_capture_type, a_directory_without_a_regular_captured_xml_is_invalid)
{
    test::capture_folder_writer_t missing;
    EXPECT_EQ(check(missing), capture_formats_t::invalid);

    test::capture_folder_writer_t as_directory;
    // The name exists but is a directory, so a test for mere existence would let it through to the
    // parser.
    as_directory.make_directory("captured.xml");
    EXPECT_EQ(check(as_directory), capture_formats_t::invalid);

    test::capture_folder_writer_t not_a_directory;
    const auto file = not_a_directory.write("plain", "x");
    // Here the root itself is a file, so the call bypasses check, which passes a folder's root.
    EXPECT_EQ(determine_capture_type(analysis::capture_directory_t(file)), capture_formats_t::invalid);
}

// The file check follows links, and so does loading. The target has another name, so its contents
// can be reached only through the link.
TEST(determine_capture_type, follows_a_symbolic_link_to_captured_xml)
{
    test::capture_folder_writer_t folder;
    const auto real = folder.write("elsewhere.xml", R"(<captured version="1" type="perf" protocol="900"/>)");
    boost::filesystem::create_symlink(real, folder.root() / "captured.xml");
    EXPECT_EQ(check(folder), capture_formats_t::zqc);
}

// The contents fail at different depths: text that does not parse, then a wrong root element, then
// a wrong or missing version, and last a bad counter inside an otherwise readable document.
TEST(determine_capture_type, malformed_captured_xml_raises_codec_errors)
{
    struct case_t {
        std::string contents;
        codec_error_t code;
        std::string message;
    };
    // For the two texts that do not parse, the expected number comes from parsing the same text
    // with tinyxml2 directly.
    const case_t cases[] = {
        {R"(<captured version="1" type="perf" protocol="900")", codec_error_t::invalid_captured_xml,
         "captured.xml could not be parsed. XMLError=" + parse_error_of(R"(<captured version="1" type="perf" protocol="900")")
             + ": Invalid captured.xml contents"},
        {"", codec_error_t::invalid_captured_xml,
         "captured.xml could not be parsed. XMLError=" + parse_error_of("")
             + ": Invalid captured.xml contents"},
        {R"(<capture version="1" type="perf" protocol="900"/>)", codec_error_t::invalid_captured_xml,
         "the specified path is invalid: Invalid captured.xml contents"},
        {R"(<captured version="2" type="perf" protocol="900"/>)", codec_error_t::invalid_captured_xml,
         "the version is invalid: Invalid captured.xml contents"},
        {R"(<captured type="perf" protocol="900"/>)", codec_error_t::invalid_captured_xml,
         "the version is invalid: Invalid captured.xml contents"},
        // Counter errors pass through unchanged, even for a capture that would be rejected anyway.
        {R"(<captured version="1" type="none"><counters><counter class="x"/></counters></captured>)",
         codec_error_t::invalid_counter_xml_element, "invalid class: Invalid counter xml element"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t folder;
        folder.write("captured.xml", c.contents);
        try {
            // The result is dropped, since returning at all is the failure here.
            check(folder);
            ADD_FAILURE() << "accepted " << c.contents;
        }
        catch (const codec_exception_t& e) {
            // The code is checked besides the message because the counter case carries a different
            // code from the others.
            EXPECT_EQ(e.code(), make_error_code(c.code)) << c.contents;
            EXPECT_EQ(e.what(), c.message) << c.contents;
        }
    }
}

}
}
