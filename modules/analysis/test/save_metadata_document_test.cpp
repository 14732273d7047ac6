/*
 * Checks that saving a metadata document writes the same bytes as tinyxml2's compact output with a
 * declaration in front, replaces the old content of the file, and turns a failed write into a
 * codec exception. The byte test saves one document through the code under test and an equal one
 * through the library, then compares the two files. The failure tests share expect_write_failure()
 * and differ only in where they try to write.
 */
#include "analysis/db/write/save_metadata_document.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include "test_support/file_contents.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <iterator>
#include <string>

namespace corvane::analysis::db {
namespace {

using corvane::test::contents_of;

/// A document with nesting, text, escapes and non-ASCII text, built afresh for each use because
/// saving adds the declaration to it.
void fill(tinyxml2::XMLDocument& document)
{
    // NewElement only creates a node owned by the document; it appears in the output once it is
    // inserted under a parent.
    auto* root = document.NewElement("applications");
    document.InsertEndChild(root);
    root->SetAttribute("version", "1");
    auto* process = document.NewElement("process");
    root->InsertEndChild(process);
    // The two escaped bytes are one UTF-8 character, and the characters after them are ones XML
    // treats specially in attribute values.
    process->SetAttribute("name", "caf\xc3\xa9 <&> \"'");
    auto* thread = document.NewElement("thread");
    process->InsertEndChild(thread);
    thread->SetText("line\nbreak & tab\t");
    root->InsertEndChild(document.NewElement("empty"));
}

TEST(save_metadata_document, writes_the_bytes_of_the_libraries_compact_form)
{
    test::capture_folder_writer_t db;
    tinyxml2::XMLDocument saved;
    fill(saved);
    write::save_metadata_document(saved, db.root(), "applications.xml");

    tinyxml2::XMLDocument reference;
    fill(reference);
    // A declaration must come before the root element, hence InsertFirstChild after the document
    // is filled.
    reference.InsertFirstChild(reference.NewDeclaration(R"(xml version="1.0" encoding="UTF-8")"));
    const auto reference_path = db.root() / "reference.xml";
    ASSERT_EQ(reference.SaveFile(reference_path.string().c_str(), /*compact=*/true), tinyxml2::XML_SUCCESS);

    const std::string bytes = contents_of(db.root() / "applications.xml");
    EXPECT_EQ(bytes, contents_of(reference_path));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It pins the layout in plain text, independently of the library's output.
    EXPECT_EQ(bytes.rfind(R"(<?xml version="1.0" encoding="UTF-8"?><applications version="1"><process name=")", 0), 0u)
        << bytes;
    EXPECT_NE(bytes.back(), '\n');
}

TEST(save_metadata_document, replaces_a_longer_file)
{
    test::capture_folder_writer_t db;
    // The new document is 57 bytes long, so a save that did not truncate would leave thousands of
    // x behind it.
    db.write("virtual-machines.xml", std::string(4096, 'x'));
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewElement("virtual-machines"));
    write::save_metadata_document(document, db.root(), "virtual-machines.xml");
    EXPECT_EQ(contents_of(db.root() / "virtual-machines.xml"),
              R"(<?xml version="1.0" encoding="UTF-8"?><virtual-machines/>)");
}

// Requires the save to throw codec_exception_t with the write error's code and a message that
// begins with the file name; an exception of another type leaves this function and fails the test.
void expect_write_failure(const boost::filesystem::path& folder, const std::string& file_name)
{
    tinyxml2::XMLDocument document;
    auto* root = document.NewElement("warnings");
    document.InsertEndChild(root);
    // Larger than any pipe or device buffer, so a short write cannot pass unnoticed.
    root->SetText(std::string(1 << 20, 'w').c_str());
    try {
        write::save_metadata_document(document, folder, file_name);
        // Reached only when the save returns normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "saved " << (folder / file_name);
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::could_not_write_metadata));
        EXPECT_EQ(e.what(), file_name + " could not be written due to 4: Could not write metadata file to db");
    }
}

TEST(save_metadata_document, a_full_device_is_a_write_failure)
{
    if (!boost::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    // Opening succeeds, every write fails with "no space left".
    expect_write_failure("/dev", "full");
}

TEST(save_metadata_document, a_missing_folder_is_a_write_failure)
{
    test::capture_folder_writer_t db;
    expect_write_failure(db.root() / "no-such-db", "warnings.xml");
    // The failed save must not have created the folder on its way.
    EXPECT_FALSE(boost::filesystem::exists(db.root() / "no-such-db"));
}

}
}
