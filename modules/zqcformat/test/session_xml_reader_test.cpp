/*
 * Tests reading a capture folder's session.xml into the images and jitdumps that an analysis uses.
 * Each test builds a temporary capture folder, reads it through the read helper, and checks either
 * the two resulting sets or the exact error. The selections in session.xml combine with the
 * contents of the images and jitdumps folders, which the two options switch on. Settings are
 * validated in a fixed order, so a file with several faults reports a predictable one.
 */
#include "zqcformat/session_xml_reader.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"
#include "test_support/working_directory_guard.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <set>
#include <string>

namespace corvane::xml {
namespace {

using string_set_t = std::set<std::string>;

analysis::analysis_options_t options(bool all_images, bool all_jitdumps)
{
    analysis::analysis_options_t o;
    o.all_images = all_images;
    o.all_jitdumps = all_jitdumps;
    return o;
}

zqcformat::analysis_session_parameters_t read(const test::capture_folder_writer_t& folder, bool all_images = false,
                                              bool all_jitdumps = false)
{
    return read_session_xml(analysis::capture_directory_t(folder.root()), options(all_images, all_jitdumps));
}

// The reader reports jitdumps by canonical path, so expected paths need the same treatment, or a
// symbolic link in the temporary folder's own path would make them differ.
std::string canonical_text(const boost::filesystem::path& path)
{
    return boost::filesystem::canonical(path).string();
}

TEST(session_xml_reader, without_session_xml_the_options_choose_the_folders_files)
{
    test::capture_folder_writer_t folder;
    folder.write("images/libc.so", "elf");
    // Empty files and directories must be left out, so libc.so is the sole image expected. The
    // empty jit-13.dump below is the same check for jitdumps.
    folder.write("images/empty.so", "");
    folder.make_directory("images/debug-files");
    folder.write("jitdumps/jit-12.dump", "dump");
    folder.write("jitdumps/jit-13.dump", "");

    const auto on = read(folder, true, true);
    EXPECT_EQ(on.images, (string_set_t{"libc.so"}));
    EXPECT_EQ(on.jitdumps, (string_set_t{canonical_text(folder.root() / "jitdumps/jit-12.dump")}));

    const auto off = read(folder, false, false);
    EXPECT_TRUE(off.images.empty());
    EXPECT_TRUE(off.jitdumps.empty());
}

TEST(session_xml_reader, a_session_xml_that_is_no_regular_file_is_absent)
{
    test::capture_folder_writer_t folder;
    // A directory of this name must be treated like a missing file and not raise a parse error.
    folder.make_directory("session.xml");
    const auto p = read(folder);
    EXPECT_TRUE(p.images.empty());
    EXPECT_TRUE(p.jitdumps.empty());
}

TEST(session_xml_reader, rejects_malformed_settings_with_the_first_fault)
{
    struct case_t {
        std::string xml;
        std::string context;
    };
    // Versions 1 and 2 are accepted, and each rejects the other's resolution attribute:
    // high_resolution belongs to version 1 and resolution_mode to version 2. Words are not
    // trimmed, so " low" fails. Channel ids are compared as numbers, which makes "3" and "0x3"
    // duplicates, and 40 is just past the highest id. The last cases fix the order of checks:
    // energy_capture, buffer_mode, resolution_mode, then sample_rate.
    const case_t cases[] = {
        {R"(<settings version="1"/>)", "the specified path is invalid"},
        {R"(<session/>)", "the version is invalid"},
        {R"(<session version="3"/>)", "the version is invalid"},
        {R"(<session version="0"/>)", "the version is invalid"},
        {R"(<session version="2" high_resolution="false"/>)", "invalid high_resolution attribute"},
        {R"(<session version="1" resolution_mode="normal"/>)", "invalid resolution_mode attribute"},
        {R"(<session version="2" resolution_mode="ultra"/>)", "invalid resolution_mode"},
        {R"(<session version="1" buffer_mode="medium"/>)", "invalid buffer_mode"},
        {R"(<session version="1" sample_rate=" low"/>)", "invalid sample_rate"},
        {R"(<session version="1"><energy_capture/></session>)", "the energy_capture version is invalid"},
        {R"(<session version="1"><energy_capture version="2"/></session>)", "the energy_capture version is invalid"},
        {R"(<session version="1"><energy_capture version="1"><channel/></energy_capture></session>)",
         "the energy_capture channel id is invalid"},
        {R"(<session version="1"><energy_capture version="1"><channel id="40"/></energy_capture></session>)",
         "the energy_capture channel id is invalid"},
        {R"(<session version="1"><energy_capture version="1"><channel id="3"/><channel id="0x3"/></energy_capture></session>)",
         "the energy_capture channel id duplicated"},
        {R"(<session version="1"><energy_capture version="1" type="multimeter"/></session>)",
         "invalid energy_capture type"},
        // Several faults: the earliest step reports.
        {R"(<session version="2" high_resolution="1" resolution_mode="bad" buffer_mode="bad"/>)",
         "invalid high_resolution attribute"},
        {R"(<session version="1" buffer_mode="bad"><energy_capture version="1" type="bad"/></session>)",
         "invalid energy_capture type"},
        {R"(<session version="2" sample_rate="bad" resolution_mode="bad" buffer_mode="bad"/>)", "invalid buffer_mode"},
        {R"(<session version="2" sample_rate="bad" resolution_mode="bad"/>)", "invalid resolution_mode"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t folder;
        folder.write("session.xml", c.xml);
        try {
            read(folder, true, true);
            ADD_FAILURE() << "accepted " << c.xml;
        }
        catch (const codec_exception_t& e) {
            // Every fault shares one error code, so the context at the start of the message is
            // what tells them apart.
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_session_xml)) << c.xml;
            EXPECT_EQ(e.what(), c.context + ": Invalid session.xml contents") << c.xml;
        }
    }
}

TEST(session_xml_reader, a_file_that_does_not_parse_names_the_xml_error)
{
    // The image element is never closed. Parsing the same text directly supplies the expected
    // error number, so the test does not depend on tinyxml2's numbering.
    const char* truncated = R"(<session version="1"><image path="a")";
    tinyxml2::XMLDocument doc;
    const auto expected = doc.Parse(truncated);
    // Fatal, because the comparison below means nothing if tinyxml2 accepts the text.
    ASSERT_NE(expected, tinyxml2::XML_SUCCESS);

    test::capture_folder_writer_t folder;
    folder.write("session.xml", truncated);
    try {
        read(folder);
        ADD_FAILURE() << "accepted a truncated file";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.what(), "session.xml could not be parsed. XMLError=" + std::to_string(static_cast<int>(expected))
                                + ": Invalid session.xml contents");
    }
}

TEST(session_xml_reader, accepts_words_in_any_letter_case_and_unused_settings_in_any_form)
{
    // An empty word counts as not given, and "0x2" is a valid version. Values such as live_rate,
    // port and resistance are not validated. The second energy_capture has no version and would be
    // rejected if it were read, so just the first one counts. Id 39 is the highest accepted
    // channel.
    const char* accepted[] = {
        R"(<session version="2" resolution_mode="ULTRAHIGH" sample_rate="Low" buffer_mode="STREAMING"/>)",
        R"(<session version="0x2" resolution_mode="" sample_rate="" buffer_mode=""/>)",
        R"(<session version="1" high_resolution="whatever" live_rate="fast" keep="maybe" target="x"/>)",
        R"(<session version="1"><energy_capture version="1" type="NIDAQ" port="many">
             <channel id="0"/><channel id="39" resistance="high" power="yes"/></energy_capture></session>)",
        R"(<session version="1"><energy_capture version="1" type="none"/><energy_capture/></session>)",
        R"(<session version="2" resolution_mode="summary" sample_rate="none" buffer_mode="large"/>)",
    };
    for (const char* xml : accepted) {
        test::capture_folder_writer_t folder;
        folder.write("session.xml", xml);
        EXPECT_NO_THROW(read(folder)) << xml;
    }
}

TEST(session_xml_reader, selects_enabled_images_and_adds_folder_names_once)
{
    test::capture_folder_writer_t folder;
    // An image is dropped when it is disabled with "0" or its path is empty. An unrecognised word
    // such as "perhaps" leaves it enabled, the repeated libm.so collapses in the set, and the
    // spaces in " spaced " are kept.
    folder.write("session.xml", R"(<session version="1">
        <image path="/usr/lib/libm.so"/>
        <image path="/usr/lib/off.so" enabled="0"/>
        <image path="" enabled="true"/>
        <image path="/usr/bin/app" enabled="perhaps"/>
        <image path="/usr/lib/libm.so" enabled="yes"/>
        <image path="libz.so"/>
        <image path=" spaced "/>
      </session>)");
    folder.write("images/libz.so", "elf");
    folder.write("images/extra.so", "elf");

    // Without all_images the folder adds nothing: libz.so is present because session.xml names it,
    // and extra.so is missing.
    EXPECT_EQ(read(folder).images, (string_set_t{"/usr/lib/libm.so", "/usr/bin/app", "libz.so", " spaced "}));
    // With all_images the folder's files join the selection, and libz.so, now found in both
    // places, still appears once.
    EXPECT_EQ(read(folder, true).images,
              (string_set_t{"/usr/lib/libm.so", "/usr/bin/app", "libz.so", " spaced ", "extra.so"}));
}

TEST(session_xml_reader, resolves_selected_jitdumps_from_here_and_from_the_capture)
{
    // This folder becomes the working directory, and the second one is the capture. Both hold
    // jit/both.dump, so a relative selection can match in either place.
    test::capture_folder_writer_t outside;
    const auto here_only = outside.write("here.dump", "h");
    const auto both_here = outside.write("jit/both.dump", "b");
    test::capture_folder_writer_t folder;
    const auto inside = folder.write("jit/both.dump", "b");
    const auto captured = folder.write("jit/captured.dump", "c");
    const auto target = folder.write("real/target.dump", "t");
    // The link must be reported as its target, real/target.dump, which no entry selects by its own
    // path.
    boost::filesystem::create_symlink(target, folder.root() / "jit" / "link.dump");
    // An absolute selection is placed under the root as well.
    const auto absolute_under_root = folder.write(here_only.relative_path().string(), "x");

    // Four entries have to vanish without an error because of what they point to or lack: the
    // missing file, the empty file, the directory "jit" and the empty path. A fifth is switched
    // off by use="off".
    folder.write("session.xml", "<session version=\"1\">"
                                "<jitdump path=\"jit/both.dump\"/>"
                                "<jitdump path=\"jit/captured.dump\"/>"
                                "<jitdump path=\"jit/link.dump\" use=\"1\"/>"
                                "<jitdump path=\"jit/missing.dump\"/>"
                                "<jitdump path=\"jit/empty.dump\"/>"
                                "<jitdump path=\"jit\"/>"
                                "<jitdump path=\"jit/unused.dump\" use=\"off\"/>"
                                "<jitdump path=\"\"/>"
                                "<jitdump path=\"" + here_only.string() + "\"/>"
                                "</session>");
    // The file exists and has content, so use="off" is the one thing that keeps it out of the
    // result.
    folder.write("jit/unused.dump", "u");
    // Empty, as a JIT that wrote nothing leaves it: skipped like an empty file of the jitdumps folder.
    folder.write("jit/empty.dump", "");

    // Must be set before the read, because relative jitdump paths are resolved against the working
    // directory as well as the capture root.
    const test::working_directory_guard_t cwd(outside.root());
    const auto p = read(folder);
    // Six files come from four entries: jit/both.dump and the absolute path each match in both
    // places, while captured.dump and the link match in the capture alone.
    EXPECT_EQ(p.jitdumps, (string_set_t{canonical_text(both_here), canonical_text(inside), canonical_text(captured), canonical_text(target),
                                        canonical_text(here_only), canonical_text(absolute_under_root)}));
    EXPECT_TRUE(p.images.empty());
}

}
}
