#pragma once

#include <boost/filesystem/path.hpp>

#include <fstream>
#include <memory>

namespace tinyxml2 {
class XMLDocument;
class XMLPrinter;
}

namespace corvane::analysis::images {

/// Saves document as path with the XML declaration first, indented as the XML library prints
/// by default. Throws codec_exception_t (invalid db metadata file): the quoted path,
/// " could not be written, xml result: " and the library's result code; a write cut short (a
/// full disk) is reported as the library's code for a file it cannot write.
void save_metadata_xml(tinyxml2::XMLDocument& document, const boost::filesystem::path& path);

/// Writes an XML file element by element, the text save_metadata_xml gives for the same
/// document, holding only a small part of the text at a time instead of the whole document.
/// Failures are reported as save_metadata_xml reports them.
class metadata_xml_writer_t {
public:
    /// Creates the file and prints the declaration.
    explicit metadata_xml_writer_t(const boost::filesystem::path& path);
    ~metadata_xml_writer_t();

    /// What the elements are printed through, as the document would print them (not compact).
    tinyxml2::XMLPrinter& printer() noexcept { return *printer_; }

    /// Writes out what was printed so far once it has grown large.
    void flush_if_large();

    /// Writes the rest and closes the file.
    void finish();

private:
    void write_out();

    boost::filesystem::path path_;
    std::ofstream out_;
    std::unique_ptr<tinyxml2::XMLPrinter> printer_;
};

/// Loads path into document. Throws codec_exception_t (invalid db metadata file): the quoted
/// path, " could not be read, xml result: " and the code. Anything but a regular file counts as
/// not found, so that a pipe or a folder in its place cannot block or confuse the read.
void load_metadata_xml(tinyxml2::XMLDocument& document, const boost::filesystem::path& path);

}
