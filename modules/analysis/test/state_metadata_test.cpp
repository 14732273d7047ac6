/*
 * Checks the state file of a capture folder and the function that saves a metadata document. Tests
 * of the writer compare the whole text of state.xml, with the creation time masked, or read it
 * back through the reader. Tests of the reader put handmade contents in the folder and look at the
 * optional state, or at the fault that explains its absence. The save tests build a tinyxml2
 * document themselves and cover a failed opening as well as the exact output. Folders are made
 * anew for a test or a case, so a file left by one case cannot satisfy another.
 */
#include "analysis/db/read/state_metadata_reader.hpp"
#include "analysis/db/write/save_metadata_document.hpp"
#include "analysis/db/write/state_metadata_writer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/fstream.hpp>
#include "test_support/file_contents.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <iterator>
#include <string>

namespace corvane::analysis::db {
namespace {

using corvane::test::contents_of;

/// The file with the digits of its creation time replaced by "N", which a test cannot know.
std::string without_created_time(std::string text)
{
    // The marker ends with the opening quote, so the digits start right after it: created="123"
    // becomes created="N". Without the marker, or with no digit after it, the text comes back
    // unchanged and the caller's comparison fails, which also catches a negative time.
    const std::string marker = "created=\"";
    const auto start = text.find(marker);
    if (start == std::string::npos) {
        return text;
    }
    const auto digits = start + marker.size();
    auto end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end > digits ? text.replace(digits, end - digits, "N") : text;
}

// The round trip test brackets the written creation time between two of these readings, so clock
// and unit have to match those of the writer.
std::int64_t now_microseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(state_metadata, writes_one_compact_line_in_attribute_order)
{
    test::capture_folder_writer_t db;
    write::write_state_metadata(db.root(), "board", 5000, false);
    EXPECT_EQ(without_created_time(contents_of(db.root() / "state.xml")),
              R"(<?xml version="1.0" encoding="UTF-8"?>)"
              R"(<state version="20200921" name="board" edition="trelvis" created="N" stop_time="5000"/>)");

    // Written over the first file in the same folder, so the old text has to be gone. An empty
    // name is still written as an attribute, whereas application_mode appears only when it is
    // true.
    write::write_state_metadata(db.root(), "", 0, true);
    EXPECT_EQ(without_created_time(contents_of(db.root() / "state.xml")),
              R"(<?xml version="1.0" encoding="UTF-8"?>)"
              R"(<state version="20200921" name="" edition="trelvis" created="N" stop_time="0" application_mode="true"/>)");
}

TEST(state_metadata, reads_back_what_it_wrote)
{
    test::capture_folder_writer_t db;
    const auto before = now_microseconds();
    // The name holds characters that XML must escape, and the stop time does not fit in 32 bits,
    // so lost escaping or a narrowed number would show.
    write::write_state_metadata(db.root(), R"(a "quoted" <target> & more)", 1234567890123, true);
    const auto after = now_microseconds();

    const auto state = read::read_state_metadata(db.root());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->name, R"(a "quoted" <target> & more)");
    EXPECT_EQ(state->edition, "trelvis");
    EXPECT_GE(state->created, before);
    EXPECT_LE(state->created, after);
    EXPECT_EQ(state->stop_time, 1234567890123u);
    EXPECT_TRUE(state->application_mode);
}

TEST(state_metadata, negative_duration_is_a_broken_invariant_and_writes_nothing)
{
    test::capture_folder_writer_t db;
    try {
        // The duration has to be checked before the file is opened; otherwise an empty or partial
        // state.xml would stay behind and the last expectation would fail.
        write::write_state_metadata(db.root(), "board", -1, false);
        ADD_FAILURE() << "wrote a negative duration";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "vm_duration >= delta_timestamp_t::zero");
    }
    EXPECT_FALSE(boost::filesystem::exists(db.root() / "state.xml"));
}

// Numbers may be decimal or hexadecimal: 0x1343dd9 is 20200921 and 0x10 is 16. A wrong or absent
// version, another root element or broken XML gives no state at all, while an unreadable value of
// another attribute falls back to that field's default. Blanks around a value and the case of
// "Yes" do not matter.
TEST(state_metadata, reader_accepts_only_its_version_and_fills_defaults)
{
    struct case_t {
        const char* contents;
        std::optional<state_metadata_t> expected;
    };
    const case_t cases[] = {
        {R"(<state version="20200921" name="n" edition="e" created="-7" stop_time="0x10" application_mode=" Yes "/>)",
         state_metadata_t{"n", "e", -7, 16, true}},
        {R"(<state version="0x1343dd9"/>)", state_metadata_t{}},
        {R"(<?xml version="1.0"?><state version="20200921" created="later" stop_time="x" application_mode="maybe"/>)",
         state_metadata_t{}},
        {R"(<state version="20200922"/>)", std::nullopt},
        {R"(<state/>)", std::nullopt},
        {R"(<state version="20200921 "/>)", state_metadata_t{}},
        {R"(<status version="20200921"/>)", std::nullopt},
        {R"(<state version="20200921")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        db.write("state.xml", c.contents);
        EXPECT_EQ(read::read_state_metadata(db.root()), c.expected) << c.contents;
    }
}

// An absent file, an absent folder and a folder named state.xml all give an empty optional, with
// no exception from the reader.
TEST(state_metadata, a_folder_without_a_regular_state_file_has_no_state)
{
    test::capture_folder_writer_t missing;
    EXPECT_FALSE(read::read_state_metadata(missing.root()).has_value());
    EXPECT_FALSE(read::read_state_metadata(missing.root() / "no-such-folder").has_value());

    test::capture_folder_writer_t directory;
    directory.make_directory("state.xml");
    EXPECT_FALSE(read::read_state_metadata(directory.root()).has_value());
}

TEST(state_metadata, says_why_a_present_state_file_gives_no_state)
{
    struct case_t {
        const char* contents;  // null: a folder in place of the file
        // The start of the expected fault; empty where a state is expected.
        const char* fault;
    };
    const case_t cases[] = {
        {R"(<state version="20200921" name="n"/>)", ""},
        {R"(<state version="20200921")", "could not be parsed. XMLError="},
        {"", "could not be parsed. XMLError=13 (XML_ERROR_EMPTY_DOCUMENT)"},
        {R"(<?xml version="1.0"?>)", "holds no state element"},
        {R"(<state version="1"/>)", "is of version 1, not 20200921"},
        {nullptr, "is not a regular file"},
    };
    for (const auto& c : cases) {
        test::capture_folder_writer_t db;
        if (c.contents == nullptr) {
            db.make_directory("state.xml");
        }
        else {
            db.write("state.xml", c.contents);
        }
        const read::state_reading_t reading = read::inspect_state_metadata(db.root());
        EXPECT_EQ(reading.state.has_value(), *c.fault == '\0') << c.fault;
        // Compares just the beginning, as long as the expected text, because the parser's own
        // details may follow it.
        EXPECT_EQ(reading.fault.substr(0, std::string(c.fault).size()), c.fault) << reading.fault;
    }
    test::capture_folder_writer_t missing;
    const read::state_reading_t reading = read::inspect_state_metadata(missing.root());
    EXPECT_FALSE(reading.state.has_value());
    // An absent file is no fault: there is no state, but nothing to explain either. This sets it
    // apart from a folder in the file's place.
    EXPECT_EQ(reading.fault, "");
}

// The failure comes as a codec exception whose text starts with the file name, so two names are
// tried to show that it is not fixed. The document's contents play no part, since the file cannot
// even be opened.
TEST(save_metadata_document, reports_the_file_that_cannot_be_written)
{
    for (const char* file_name : {"devices.xml", "state.xml"}) {
        test::capture_folder_writer_t db;
        // A folder in the file's place cannot be opened for writing.
        db.make_directory(file_name);
        tinyxml2::XMLDocument document;
        document.InsertEndChild(document.NewElement("devices"));
        try {
            write::save_metadata_document(document, db.root(), file_name);
            ADD_FAILURE() << "saved " << file_name;
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::could_not_write_metadata));
            // The 4 is the number of the error code, followed by that code's own message.
            EXPECT_EQ(e.what(), std::string(file_name) + " could not be written due to 4: Could not write metadata file to db");
        }
    }
}

TEST(save_metadata_document, puts_the_declaration_first_and_escapes_values)
{
    test::capture_folder_writer_t db;
    // Longer than the new document, so saving has to truncate the file; otherwise the tail of the
    // old text would follow the new root element.
    db.write("warnings.xml", "old contents that are much longer than the new ones");
    // The document gets no declaration here, so the one expected in the output has to come from
    // the saving function. Elements made by NewElement belong to the document and must not be
    // deleted.
    tinyxml2::XMLDocument document;
    auto* root = document.NewElement("warnings");
    document.InsertEndChild(root);
    auto* child = document.NewElement("warning");
    child->SetAttribute("title", "a<b & \"c\"");
    child->SetText("x > y");
    root->InsertEndChild(child);
    root->InsertEndChild(document.NewElement("warning"));
    write::save_metadata_document(document, db.root(), "warnings.xml");
    EXPECT_EQ(contents_of(db.root() / "warnings.xml"),
              R"(<?xml version="1.0" encoding="UTF-8"?><warnings><warning title="a&lt;b &amp; &quot;c&quot;">x &gt; y</warning><warning/></warnings>)");
}

}
}
